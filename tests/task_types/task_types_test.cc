#include "task_types/task_types.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tasks/catalogue.h"

namespace orvik {
namespace {

using nlohmann::json;

// A value each kind's validator accepts.
json validValue(const parameterSpec& p) {
  switch (p.Kind) {
    case parameterKind::wholeNumber:
    case parameterKind::truncatedNumber:
      return p.Default;
    case parameterKind::flag:
      return p.DefaultFlag;
    case parameterKind::text:
      return "hello";
    case parameterKind::word:
      return std::string(p.Words.front());
    case parameterKind::target:
      return "srv01.example.local";
    case parameterKind::serviceName:
      return "Spooler";
    case parameterKind::adapterName:
      return "Ethernet 2";
    case parameterKind::appName:
      return "Word";
    case parameterKind::ports:
      return json::array({80, 443});
  }
  return nullptr;
}

json validParameters(const taskType& type) {
  json out = json::object();
  for (const parameterSpec& p : type.Parameters) out[std::string(p.Name)] = validValue(p);
  return out;
}

bool accepted(const taskType& type, const json& parameters) {
  const catalogueEntry* entry = findCatalogueEntry(type.Name);
  return entry != nullptr && entryCommandSpecs(*entry, parameters).has_value();
}

TEST(TaskTypesTest, KindFollowsTheNameAndEveryTypeHasItsCatalogueRow) {
  ASSERT_EQ(taskTypes().size(), 36u);
  for (const taskType& t : taskTypes()) {
    std::string prefix = std::string(taskKindName(t.Kind)) + ".";
    EXPECT_EQ(t.Name.substr(0, prefix.size()), prefix) << t.Name;
    EXPECT_EQ(findTaskType(t.Name), &t);
    const catalogueEntry* entry = findCatalogueEntry(t.Name);
    ASSERT_NE(entry, nullptr) << t.Name;
    EXPECT_EQ(entry->Label, t.Label);
    EXPECT_EQ(entry->ReportName, t.ReportName);
    EXPECT_EQ(t.Parameters.empty(), entry->Source != commandSource::builder) << t.Name;
  }
  EXPECT_EQ(findTaskType("diagnostic.Basic_info"), nullptr);
}

// The table's limits are the validators' limits: what the table says is
// allowed builds, the first value past each limit is refused, and a
// required parameter is required.
TEST(TaskTypesTest, TheTablesLimitsAreTheValidatorsLimits) {
  for (const taskType& t : taskTypes()) {
    if (t.Parameters.empty()) continue;
    ASSERT_TRUE(accepted(t, validParameters(t))) << t.Name;
    for (const parameterSpec& p : t.Parameters) {
      SCOPED_TRACE(std::string(t.Name) + " " + std::string(p.Name));
      const std::string name(p.Name);
      auto with = [&](json value) {
        json params = validParameters(t);
        if (value.is_null()) {
          params.erase(name);
        } else {
          params[name] = std::move(value);
        }
        return accepted(t, params);
      };
      EXPECT_EQ(with(nullptr), !p.Required) << "missing";
      switch (p.Kind) {
        case parameterKind::wholeNumber:
        case parameterKind::truncatedNumber:
          EXPECT_TRUE(with(p.Min));
          EXPECT_TRUE(with(p.Max));
          EXPECT_FALSE(with(p.Min - 1));
          EXPECT_FALSE(with(p.Max + 1));
          EXPECT_EQ(with(p.Min + 0.5), p.Kind == parameterKind::truncatedNumber);
          break;
        case parameterKind::flag:
          EXPECT_TRUE(with(!p.DefaultFlag));
          EXPECT_FALSE(with("yes"));
          break;
        case parameterKind::text:
          EXPECT_TRUE(with(std::string(p.MaxBytes, 'a')));
          EXPECT_FALSE(with(std::string(p.MaxBytes + 1, 'a')));
          break;
        case parameterKind::word:
          for (std::string_view w : p.Words) EXPECT_TRUE(with(std::string(w))) << w;
          EXPECT_FALSE(with("other"));
          break;
        case parameterKind::target:
        case parameterKind::serviceName:
        case parameterKind::adapterName:
        case parameterKind::appName:
          EXPECT_TRUE(with(std::string(p.MaxBytes, 'a')));
          EXPECT_FALSE(with(std::string(p.MaxBytes + 1, 'a')));
          EXPECT_FALSE(with("a;b'c"));
          break;
        case parameterKind::ports:
          EXPECT_TRUE(with(json::array({p.Min, p.Max})));
          EXPECT_FALSE(with(json::array({p.Max + 1})));
          EXPECT_FALSE(with(json::array()));
          break;
      }
    }
  }
}

}  // namespace
}  // namespace orvik
