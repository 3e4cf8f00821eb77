#include "platform/http.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>

#include "base/text.h"
#include "platform/http_redirect.h"

namespace orvik::platform {
namespace {

using std::chrono::steady_clock;

void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct transfer {
  const httpBodySink* Sink = nullptr;
  CURL* Handle = nullptr;
  bool Deliver = false;      // whether this hop's reply goes to the sink
  bool HasLocation = false;  // the current reply has a Location header
  bool StatusGiven = false;  // the sink has seen the status
  bool Stopped = false;      // the sink has read all it wants
};

// Passes a piece of the final reply to the sink, the status alone first.
// Returns false once the sink has stopped the transfer.
bool deliver(transfer& t, std::string_view chunk) {
  long status = 0;
  curl_easy_getinfo(t.Handle, CURLINFO_RESPONSE_CODE, &status);
  if (!t.StatusGiven) {
    t.StatusGiven = true;
    // Empty, but not null: a sink may hand it on to fwrite or memcpy.
    if (!(*t.Sink)(status, std::string_view("", 0))) t.Stopped = true;
  }
  if (!t.Stopped && !chunk.empty() && !(*t.Sink)(status, chunk)) t.Stopped = true;
  return !t.Stopped;
}

size_t onBody(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<transfer*>(userdata);
  size_t n = size * count;
  if (!t->Deliver) return n;  // a redirect's body is read and dropped
  return deliver(*t, std::string_view(data, n)) ? n : 0;
}

// Sees each header line of each reply on this hop. The blank line that ends
// the headers of the final reply hands its status to the sink before any of
// the body is waited for. curl names a redirect's target only once the
// transfer is over, so a redirect is told here by its Location header.
size_t onHeader(char* data, size_t size, size_t count, void* userdata) {
  auto* t = static_cast<transfer*>(userdata);
  size_t n = size * count;
  std::string_view line(data, n);
  if (line.starts_with("HTTP/")) {
    t->HasLocation = false;  // every reply, interim 1xx ones too, starts here
    return n;
  }
  constexpr std::string_view kLocation = "location:";
  if (line.size() > kLocation.size() && equalFoldAscii(line.substr(0, kLocation.size()), kLocation) &&
      !trimSpace(line.substr(kLocation.size())).empty()) {
    t->HasLocation = true;
  }
  if (line != "\r\n" && line != "\n") return n;
  long status = 0;
  curl_easy_getinfo(t->Handle, CURLINFO_RESPONSE_CODE, &status);
  // Interim 1xx replies and redirects are not the final reply.
  t->Deliver = status >= 200 && !(isRedirectStatus(status) && t->HasLocation);
  if (t->Deliver && !t->StatusGiven && !deliver(*t, {})) return 0;
  return n;
}

struct curlHandle {
  CURL* H = curl_easy_init();
  curl_slist* Headers = nullptr;
  ~curlHandle() {
    curl_slist_free_all(Headers);
    if (H) curl_easy_cleanup(H);
  }
};

}  // namespace

// Reads a URL with curl's own parser, so the comparison sees what curl
// connects to.
bool httpUrlOrigin(const std::string& url, httpOrigin& out) {
  CURLU* u = curl_url();
  if (!u) return false;
  bool ok = curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK;
  auto part = [&](CURLUPart which, std::string& into, unsigned flags) {
    char* v = nullptr;
    if (curl_url_get(u, which, &v, flags) != CURLUE_OK) return false;
    into = v;
    curl_free(v);
    return true;
  };
  ok = ok && part(CURLUPART_SCHEME, out.Scheme, 0) && part(CURLUPART_HOST, out.Host, 0) &&
       part(CURLUPART_PORT, out.Port, CURLU_DEFAULT_PORT);
  curl_url_cleanup(u);
  out.Scheme = asciiLower(out.Scheme);
  out.Host = asciiLower(out.Host);
  return ok;
}

result<long> httpSend(const httpClient& client, const httpRequest& request, const httpBodySink& sink) {
  globalInit();
  const std::string what = request.Method + " \"" + request.Url + "\": ";
  const auto deadline = steady_clock::now() + client.Timeout;

  httpOrigin first;
  if (!httpUrlOrigin(request.Url, first)) return fail(what + "invalid URL");

  // Redirects are followed by followRedirects rather than by curl, so that
  // credentials are dropped when the origin changes and a downgrade to plain
  // http is refused. One hop:
  auto exchange = [&](const httpHop& hop) -> result<httpHopReply> {
    curlHandle h;
    if (!h.H) return fail("cannot create HTTP handle");
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now());
    if (left.count() <= 0) return fail("time limit exceeded");

    transfer t;
    t.Sink = &sink;
    t.Handle = h.H;

    curl_easy_setopt(h.H, CURLOPT_URL, hop.Url.c_str());
    curl_easy_setopt(h.H, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.H, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h.H, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    curl_easy_setopt(h.H, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.H, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.H, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h.H, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(h.H, CURLOPT_WRITEDATA, &t);
    // No Accept or Expect headers of curl's own: only the caller's go out.
    h.Headers = curl_slist_append(h.Headers, "Accept:");
    h.Headers = curl_slist_append(h.Headers, "Expect:");
    // curl would add a form Content-Type to a POST; only the caller's go out.
    bool hasContentType = std::any_of(request.Headers.begin(), request.Headers.end(),
                                      [](const auto& hv) { return equalFoldAscii(hv.first, "Content-Type"); });
    if (!hasContentType) h.Headers = curl_slist_append(h.Headers, "Content-Type:");
    for (const auto& [name, value] : hop.Headers)
      h.Headers = curl_slist_append(h.Headers, (name + ": " + value).c_str());
    curl_easy_setopt(h.H, CURLOPT_HTTPHEADER, h.Headers);
    if (hop.Method == "GET") {
      curl_easy_setopt(h.H, CURLOPT_HTTPGET, 1L);
    } else {
      curl_easy_setopt(h.H, CURLOPT_POST, 1L);
      curl_easy_setopt(h.H, CURLOPT_POSTFIELDS, hop.Body.data());
      curl_easy_setopt(h.H, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(hop.Body.size()));
      if (hop.Method != "POST") curl_easy_setopt(h.H, CURLOPT_CUSTOMREQUEST, hop.Method.c_str());
    }

    // Whether this hop's reply is the final one is known only from its status
    // and Location header; curl reports both before the body arrives.
    curl_easy_setopt(h.H, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(h.H, CURLOPT_HEADERDATA, &t);
    // A proxy's reply to CONNECT is not the server's reply.
    curl_easy_setopt(h.H, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);

    CURLcode rc = curl_easy_perform(h.H);
    httpHopReply reply;
    curl_easy_getinfo(h.H, CURLINFO_RESPONSE_CODE, &reply.Status);
    // A sink that stopped the transfer has all it wants: not an error.
    if (t.Stopped) return reply;
    if (rc != CURLE_OK) return fail(curl_easy_strerror(rc));
    char* location = nullptr;
    curl_easy_getinfo(h.H, CURLINFO_REDIRECT_URL, &location);
    if (isRedirectStatus(reply.Status) && location) {
      reply.Location = location;
      return reply;
    }
    // The sink sees every final status, even one whose headers' end went
    // unnoticed.
    if (!t.StatusGiven) deliver(t, {});
    return reply;
  };
  auto status = followRedirects(request, exchange);
  if (!status) return fail(what + status.error().Message);
  return status;
}

}  // namespace orvik::platform
