// sign-release: the maker's side of the self-update. Generates the Ed25519
// key pair, signs built executables with a raw 64-byte detached signature,
// and lays out the release folder that the relay serves under /download/:
// the executable, its signature and version.json.

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "update/update.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr const char* kUsage = R"(usage:
  sign-release keygen SECRET_KEY_FILE PUBLIC_KEY_FILE
      Generates a key pair. The secret key file (mode 0600) holds the 32-byte
      seed as 64 hex characters; the public key file and standard output hold
      the public key as 64 hex characters, the value of the CMake setting
      ORVIK_UPDATE_PUBLIC_KEY. Existing files are not overwritten.
  sign-release sign --key SECRET_KEY_FILE [--out SIG_FILE] FILE
      Writes the raw 64-byte Ed25519 signature of FILE to SIG_FILE
      (default FILE.sig).
  sign-release public-key --key SECRET_KEY_FILE
      Prints the public half of a secret key as 64 hex characters.
  sign-release verify --public-key HEX|PUBLIC_KEY_FILE FILE SIG_FILE
      Checks a signature; exit code 0 when it verifies.
  sign-release release --version VERSION --out DIR (--key SECRET_KEY_FILE | --unsigned)
                       [--name NAME] [--built-at TIME] [--commit HASH] EXECUTABLE
      Copies EXECUTABLE to DIR/NAME (default: its file name), signs it into
      DIR/NAME.sig and writes DIR/version.json, which the relay serves as
      /download/version with the files under /download/NAME. VERSION is
      three numbers (1.2.3, optionally v1.2.3), as the agent reads it; NAME is
      a plain file name other than version and version.json. HASH, the git
      commit the build was made from, goes into version.json as "commit"
      (the agent ignores it).
)";

// Returns 2 for a wrong command line, where failWith returns 1 for an operation that failed, so
// scripts can tell them apart. An empty problem prints the usage text alone.
int usage(const std::string& problem) {
  if (!problem.empty()) std::cerr << "sign-release: " << problem << "\n";
  std::cerr << kUsage;
  return 2;
}

int failWith(const std::string& message) {
  std::cerr << "sign-release: " << message << "\n";
  return 1;
}

// An empty file gives an empty string, not nullopt, so callers must test the optional itself and
// never the size of its contents.
std::optional<std::string> readAll(const fs::path& path, std::string& problem) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "open " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    problem = "read " + path.string() + ": " + std::strerror(errno);
    return std::nullopt;
  }
  return data;
}

// Truncates an existing file unless exclusive is set, in which case O_EXCL makes the open fail
// instead. mode matters only when the file is created, and the process umask narrows it; an
// overwritten file keeps the permissions it had.
bool writeAll(const fs::path& path, std::string_view data, std::string& problem, bool exclusive = false,
              mode_t mode = 0644) {
  int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
  int fd = ::open(path.c_str(), flags, mode);
  if (fd < 0) {
    problem = "create " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may accept fewer bytes than asked, so the loop resumes at done until everything is out.
  // A call interrupted by a signal before writing anything is simply repeated.
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      problem = "write " + path.string() + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a failed write only at close, so an error here counts as a failed
  // write too.
  if (::close(fd) != 0) {
    problem = "close " + path.string() + ": " + std::strerror(errno);
    return false;
  }
  return true;
}

std::string toHex(const unsigned char* data, size_t size) {
  // sodium_bin2hex also writes a terminating zero and needs room for it: 32 bytes take a
  // 65-character buffer, and pop_back then leaves the 64 digits.
  std::string hex(size * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), data, size);
  hex.pop_back();
  return hex;
}

// Decodes exactly size bytes of hexadecimal text (white space around it is
// allowed, as in a file that ends with a line feed).
bool fromHex(std::string text, unsigned char* out, size_t size) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  size_t start = 0;
  while (start < text.size() && std::isspace(static_cast<unsigned char>(text[start]))) ++start;
  text = text.substr(start);
  // The length is compared before decoding, so 32 bytes need exactly 64 characters once the outer
  // white space is gone.
  if (text.size() != size * 2) return false;
  size_t len = 0;
  const char* end = nullptr;
  // Because end is passed, sodium_hex2bin can stop at the first character that is not a digit and
  // still return 0. Comparing len and end with the full size is what rejects such text. out may be
  // partly written when this returns false.
  return sodium_hex2bin(out, size, text.data(), text.size(), nullptr, &len, &end) == 0 && len == size &&
         end == text.data() + text.size();
}

// Secret is libsodium's expanded 64-byte form, not the 32-byte seed kept in the key file. The
// destructor wipes it on every return path of the function that owns the pair.
struct keyPair {
  unsigned char Public[crypto_sign_PUBLICKEYBYTES];
  unsigned char Secret[crypto_sign_SECRETKEYBYTES];
  ~keyPair() { sodium_memzero(Secret, sizeof Secret); }
};

// The file holds only the seed. The same seed gives the same pair each time, so the public half is
// recomputed here and needs no file of its own. keys is filled only when this returns true.
bool loadSecretKey(const std::string& path, keyPair& keys, std::string& problem) {
  auto text = readAll(path, problem);
  if (!text) return false;
  unsigned char seed[crypto_sign_SEEDBYTES];
  bool ok = fromHex(*text, seed, sizeof seed);
  sodium_memzero(text->data(), text->size());
  if (!ok) {
    problem = path + ": not a secret key (64 hexadecimal characters expected)";
    return false;
  }
  crypto_sign_seed_keypair(keys.Public, keys.Secret, seed);
  sodium_memzero(seed, sizeof seed);
  return true;
}

// A release file name: one plain name (no folder, on POSIX or Windows) that
// is neither the version file nor the relay's version path, whatever the
// letter case (the folder may end up on a file system that ignores it).
bool plainReleaseName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of("/\\") != std::string::npos) return false;
  std::string lower = name;
  // The cast to unsigned char matters: std::tolower is undefined for negative values, which plain
  // char can hold for bytes above 127. "Version.JSON" is lowered to "version.json" and so refused.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  return lower != "version" && lower != "version.json";
}

std::string utcRfc3339(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

// Splits "--name value" options from positional arguments. Flags listed in
// switches take no value.
bool parseArgs(int argc, char** argv, int first, const std::vector<std::string>& switches,
               std::map<std::string, std::string>& options, std::vector<std::string>& positional,
               std::string& problem) {
  for (int i = first; i < argc; ++i) {
    std::string a = argv[i];
    // rfind from position 0 tests the prefix only. An argument with a single dash is therefore
    // positional, as is a file name that has "--" further in.
    if (a.rfind("--", 0) != 0) {
      positional.push_back(a);
      continue;
    }
    if (std::find(switches.begin(), switches.end(), a) != switches.end()) {
      options[a] = "";
      continue;
    }
    if (i + 1 >= argc) {
      problem = a + " needs a value";
      return false;
    }
    // The next argument is taken as the value without being looked at, even if it starts with
    // "--". An option given twice keeps its last value.
    options[a] = argv[++i];
  }
  return true;
}

int keygen(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage("keygen takes two file names");
  unsigned char seed[crypto_sign_SEEDBYTES];
  randombytes_buf(seed, sizeof seed);
  keyPair keys;
  crypto_sign_seed_keypair(keys.Public, keys.Secret, seed);
  std::string seedHex = toHex(seed, sizeof seed) + "\n";
  sodium_memzero(seed, sizeof seed);
  std::string publicHex = toHex(keys.Public, sizeof keys.Public);
  std::string problem;
  // The mode is set as the file is created, so there is no moment when group or others can read
  // the seed. Exclusive creation also protects an existing key, which could not be recovered once
  // overwritten.
  bool ok = writeAll(args[0], seedHex, problem, true, 0600);
  sodium_memzero(seedHex.data(), seedHex.size());
  if (!ok) return failWith(problem);
  // If this write fails, the secret key file is already in place and a second run with the same
  // name stops at it; the public-key command can still print the matching public half.
  if (!writeAll(args[1], publicHex + "\n", problem, true)) return failWith(problem);
  std::cout << publicHex << "\n";
  return 0;
}

// Signs the file's bytes themselves, not a digest of them, so verify has to read the same whole
// file. The length argument is null because a detached Ed25519 signature is always
// crypto_sign_BYTES long.
bool signFile(const keyPair& keys, const std::string& file, const std::string& sigPath, std::string& problem) {
  auto data = readAll(file, problem);
  if (!data) return false;
  unsigned char sig[crypto_sign_BYTES];
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(data->data()), data->size(), keys.Secret);
  return writeAll(sigPath, std::string_view(reinterpret_cast<const char*>(sig), sizeof sig), problem);
}

int sign(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  std::string problem;
  if (!parseArgs(argc, argv, 2, {}, options, args, problem)) return usage(problem);
  if (!options.count("--key") || args.size() != 1) return usage("sign needs --key and one file");
  keyPair keys;
  if (!loadSecretKey(options["--key"], keys, problem)) return failWith(problem);
  std::string out = options.count("--out") ? options["--out"] : args[0] + ".sig";
  if (!signFile(keys, args[0], out, problem)) return failWith(problem);
  return 0;
}

int publicKey(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  std::string problem;
  if (!parseArgs(argc, argv, 2, {}, options, args, problem)) return usage(problem);
  if (!options.count("--key") || !args.empty()) return usage("public-key needs --key and nothing else");
  keyPair keys;
  if (!loadSecretKey(options["--key"], keys, problem)) return failWith(problem);
  std::cout << toHex(keys.Public, sizeof keys.Public) << "\n";
  return 0;
}

int verify(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  std::string problem;
  if (!parseArgs(argc, argv, 2, {}, options, args, problem)) return usage(problem);
  if (!options.count("--public-key") || args.size() != 2)
    return usage("verify needs --public-key, a file and a signature");
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  std::string keyText = options["--public-key"];
  if (!fromHex(keyText, pk, sizeof pk)) {
    auto fromFile = readAll(keyText, problem);
    if (!fromFile || !fromHex(*fromFile, pk, sizeof pk))
      return failWith("--public-key: not 64 hex characters or a key file");
  }
  auto data = readAll(args[0], problem);
  if (!data) return failWith(problem);
  auto sig = readAll(args[1], problem);
  if (!sig) return failWith(problem);
  if (sig->size() != crypto_sign_BYTES) {
    return failWith("signature is " + std::to_string(sig->size()) + " bytes, not " + std::to_string(crypto_sign_BYTES));
  }
  if (crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(sig->data()),
                                  reinterpret_cast<const unsigned char*>(data->data()), data->size(), pk) != 0) {
    return failWith("signature does not verify");
  }
  std::cout << "signature valid\n";
  return 0;
}

int release(int argc, char** argv) {
  std::map<std::string, std::string> options;
  std::vector<std::string> args;
  std::string problem;
  if (!parseArgs(argc, argv, 2, {"--unsigned"}, options, args, problem)) return usage(problem);
  bool unsignedBuild = options.count("--unsigned") > 0;
  if (args.size() != 1 || !options.count("--version") || !options.count("--out") ||
      unsignedBuild == (options.count("--key") > 0)) {
    return usage("release needs --version, --out, one executable and either --key or --unsigned");
  }
  const fs::path exe = args[0];
  const fs::path dir = options["--out"];
  const std::string name = options.count("--name") ? options["--name"] : exe.filename().string();
  if (!plainReleaseName(name)) {
    return failWith("--name must be a plain file name other than \"version\" and \"version.json\", got \"" + name +
                    "\"");
  }
  // The agent installs only what its own version rule accepts and finds
  // newer; a version it cannot read would be offered to nobody.
  const std::string version = options["--version"];
  if (!orvik::parseVersionTriple(version).Valid) {
    return failWith("--version must be three numbers such as 1.2.3 (optionally after a lower-case v), got \"" +
                    version + "\"");
  }

  const std::string commit = options.count("--commit") ? options["--commit"] : "";
  if (options.count("--commit") &&
      (commit.size() < 40 || commit.size() > 64 || commit.find_first_not_of("0123456789abcdef") != std::string::npos)) {
    return failWith("--commit must be a git commit hash (40 to 64 lower-case hexadecimal characters), got \"" + commit +
                    "\"");
  }

  keyPair keys;
  if (!unsignedBuild && !loadSecretKey(options["--key"], keys, problem)) return failWith(problem);

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return failWith("create " + dir.string() + ": " + ec.message());
  const fs::path target = dir / name;
  if (!fs::exists(target) || !fs::equivalent(exe, target, ec)) {
    fs::copy_file(exe, target, fs::copy_options::overwrite_existing, ec);
    if (ec) return failWith("copy " + exe.string() + " to " + target.string() + ": " + ec.message());
  }

  auto data = readAll(target, problem);
  if (!data) return failWith(problem);
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data->data()), data->size());

  std::string builtAt = options.count("--built-at") ? options["--built-at"] : "";
  if (builtAt.empty()) {
    struct stat st {};
    builtAt = utcRfc3339(::stat(exe.c_str(), &st) == 0 ? st.st_mtime : std::time(nullptr));
  }

  json info = json::object();
  info["available"] = true;
  info["version"] = version;
  info["sha256"] = toHex(digest, sizeof digest);
  info["built_at"] = builtAt;
  info["size_bytes"] = static_cast<int64_t>(data->size());
  info["download_url"] = "/download/" + name;
  info["signed"] = !unsignedBuild;
  info["signed_at"] = "";
  info["signature_url"] = "";
  if (!commit.empty()) info["commit"] = commit;
  if (!unsignedBuild) {
    if (!signFile(keys, target.string(), target.string() + ".sig", problem)) return failWith(problem);
    info["signed_at"] = utcRfc3339(std::time(nullptr));
    info["signature_url"] = "/download/" + name + ".sig";
  }
  if (!writeAll(dir / "version.json", info.dump(2) + "\n", problem)) return failWith(problem);
  std::cout << info.dump(2) << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // sodium_init must succeed before any other libsodium call. It returns 1 when the library was
  // already initialised, so only a negative result is an error.
  if (sodium_init() < 0) return failWith("libsodium cannot be initialised");
  if (argc < 2) return usage("");
  std::string command = argv[1];
  // Only keygen uses this list, and it takes every entry as a file name. The other commands get
  // the whole argv and have parseArgs start at index 2, past the program and command names.
  std::vector<std::string> rest(argv + 2, argv + argc);
  if (command == "keygen") return keygen(rest);
  if (command == "sign") return sign(argc, argv);
  if (command == "public-key") return publicKey(argc, argv);
  if (command == "verify") return verify(argc, argv);
  if (command == "release") return release(argc, argv);
  // Help that was asked for goes to standard output with exit code 0, unlike usage, which writes
  // to standard error and returns 2.
  if (command == "-h" || command == "--help" || command == "help") {
    std::cout << kUsage;
    return 0;
  }
  return usage("unknown command \"" + command + "\"");
}
