#include "platform/http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "base/text.h"
#include "platform/http_redirect.h"
#include "platform/proxy_settings.h"
#include "platform/system.h"
#include "platform/wide_text.h"

namespace orvik::platform {
namespace {

using std::chrono::steady_clock;

constexpr DWORD kChunk = 64 * 1024;

// WinHTTP is not one of the system's known DLLs: linked at build time, a
// winhttp.dll beside the .exe (in Downloads, say) would be loaded in its
// place before main. It is loaded at run time from the system folder only,
// and its functions are called through this table.
#define ORVIK_WINHTTP_FUNCTIONS(X)         \
  X(WinHttpCloseHandle)                    \
  X(WinHttpConnect)                        \
  X(WinHttpCrackUrl)                       \
  X(WinHttpGetIEProxyConfigForCurrentUser) \
  X(WinHttpGetProxyForUrl)                 \
  X(WinHttpOpen)                           \
  X(WinHttpOpenRequest)                    \
  X(WinHttpQueryAuthSchemes)               \
  X(WinHttpQueryDataAvailable)             \
  X(WinHttpQueryHeaders)                   \
  X(WinHttpReadData)                       \
  X(WinHttpReceiveResponse)                \
  X(WinHttpSendRequest)                    \
  X(WinHttpSetCredentials)                 \
  X(WinHttpSetOption)                      \
  X(WinHttpSetTimeouts)

struct winHttpFunctions {
#define ORVIK_DECLARE(name) decltype(&::name) name = nullptr;
  ORVIK_WINHTTP_FUNCTIONS(ORVIK_DECLARE)
#undef ORVIK_DECLARE
};

struct winHttpLibrary {
  winHttpFunctions Functions;
  bool Loaded = false;
  DWORD Error = 0;  // why it could not be loaded
};

const winHttpLibrary& winHttpLibraryLoaded() {
  static const winHttpLibrary library = [] {
    winHttpLibrary l;
    HMODULE dll = LoadLibraryExW(L"winhttp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dll) {
      l.Error = GetLastError();
      return l;
    }
#define ORVIK_LOAD(name)                                                                                       \
  l.Functions.name = reinterpret_cast<decltype(&::name)>(reinterpret_cast<void*>(GetProcAddress(dll, #name))); \
  if (!l.Functions.name) {                                                                                     \
    l.Error = GetLastError();                                                                                  \
    return l;                                                                                                  \
  }
    ORVIK_WINHTTP_FUNCTIONS(ORVIK_LOAD)
#undef ORVIK_LOAD
    l.Loaded = true;
    return l;
  }();
  return library;
}

// The table; only called once winHttpLibraryLoaded() has said it is loaded.
const winHttpFunctions& winhttp() { return winHttpLibraryLoaded().Functions; }

// The parts of an http or https URL, as WinHTTP reads them.
struct urlParts {
  httpOrigin Origin;
  INTERNET_PORT Port = 0;
  bool Secure = false;
  std::wstring Host;
  std::wstring PathAndQuery;
};

bool crackUrl(const std::string& url, urlParts& out) {
  if (!winHttpLibraryLoaded().Loaded) return false;
  std::wstring wide = widen(url);
  URL_COMPONENTS c{};
  c.dwStructSize = sizeof c;
  c.dwSchemeLength = c.dwHostNameLength = c.dwUrlPathLength = c.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (wide.empty() || !winhttp().WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &c)) return false;
  if (c.nScheme != INTERNET_SCHEME_HTTP && c.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (c.dwHostNameLength == 0) return false;
  out.Secure = c.nScheme == INTERNET_SCHEME_HTTPS;
  out.Host.assign(c.lpszHostName, c.dwHostNameLength);
  out.PathAndQuery.assign(c.lpszUrlPath ? c.lpszUrlPath : L"", c.dwUrlPathLength);
  if (c.lpszExtraInfo) out.PathAndQuery.append(c.lpszExtraInfo, c.dwExtraInfoLength);
  // The fragment stays with the client.
  if (size_t hash = out.PathAndQuery.find(L'#'); hash != std::wstring::npos) out.PathAndQuery.resize(hash);
  if (out.PathAndQuery.empty()) out.PathAndQuery = L"/";
  out.Origin.Scheme = out.Secure ? "https" : "http";
  out.Origin.Host = asciiLower(narrow(out.Host));
  out.Port = c.nPort;
  out.Origin.Port = std::to_string(c.nPort);
  return true;
}

std::string httpErrorText(DWORD code) {
  switch (code) {
    // WinHTTP's time-outs are set to what is left of the overall limit, so
    // one that fires is that limit.
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT:
      return "time limit exceeded";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "could not resolve the host name";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "could not connect to the server";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case WSAECONNRESET:
      return "the connection was reset";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
      return "the server's certificate was not accepted (error " + std::to_string(code) + ")";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "the server sent an invalid reply";
    case ERROR_WINHTTP_UNRECOGNIZED_SCHEME:
    case ERROR_WINHTTP_INVALID_URL:
      return "invalid URL";
    default:
      return windowsErrorText(code);
  }
}

struct namedProxy {
  std::wstring Server;  // "host:port"
  std::wstring User, Password;
};

// Returns whether the environment decides the proxy for this URL (a proxy,
// or none because NO_PROXY lists the host), and the proxy if there is one.
bool environmentProxy(const urlParts& url, std::optional<namedProxy>& proxy) {
  platform::environmentProxy env =
      environmentProxyFor(url.Secure, url.Origin.Host, [](const char* name) { return getEnv(name); });
  if (!env.Decides) return false;
  proxy.reset();
  if (env.Direct) return true;
  proxy = namedProxy{widen(env.Server), widen(env.User), widen(env.Password)};
  return true;
}

struct internetHandle {
  HINTERNET H = nullptr;
  internetHandle() = default;
  explicit internetHandle(HINTERNET h) : H(h) {}
  ~internetHandle() {
    if (H) winhttp().WinHttpCloseHandle(H);
  }
  internetHandle(const internetHandle&) = delete;
  internetHandle& operator=(const internetHandle&) = delete;
};

// What the caller and the thread that does the transfer share. The caller
// waits for the transfer or for its own deadline, whichever comes first;
// after the deadline it gives the transfer up and returns, and the transfer
// never calls the sink again.
struct exchange {
  std::mutex M;
  std::condition_variable Changed;
  bool Finished = false;
  bool Abandoned = false;
  const httpBodySink* Sink = nullptr;  // valid while !Abandoned
  HINTERNET Current = nullptr;         // the request in progress, to cancel it
  result<long> Outcome = 0L;

  httpRequest Request;
  steady_clock::time_point Deadline;
};

DWORD millisLeft(const exchange& x) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(x.Deadline - steady_clock::now()).count();
  return static_cast<DWORD>(std::clamp<int64_t>(left, 1, INT_MAX));
}

// Every WinHTTP time-out set to what is left; the caller's clock is the one
// that really bounds the request.
void boundWaits(HINTERNET h, const exchange& x) {
  int left = static_cast<int>(millisLeft(x));
  winhttp().WinHttpSetTimeouts(h, left, left, left, left);
  DWORD d = static_cast<DWORD>(left);
  winhttp().WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &d, sizeof d);
}

// The body length that a reply announces in Content-Length, if it does.
std::optional<unsigned long long> announcedLength(HINTERNET request) {
  wchar_t value[32];
  DWORD bytes = sizeof value;
  if (!winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, value, &bytes,
                                     WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::string text = narrow(std::wstring_view(value, bytes / sizeof(wchar_t)));
  unsigned long long length = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), length);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return length;
}

bool deliver(exchange& x, long status, std::string_view chunk) {
  std::lock_guard lock(x.M);
  if (x.Abandoned) return false;
  return (*x.Sink)(status, chunk);
}

// A session for one hop. A proxy from the environment is the session's;
// otherwise the session has none, and the request is given the one the
// user's own settings name for it (userProxyFor).
HINTERNET openSession(bool fromEnvironment, const std::optional<namedProxy>& proxy) {
  const wchar_t* agent = L"orvik-assistant";
  if (fromEnvironment && proxy) {
    // "<local>" would bypass host names without dots; NO_PROXY decides here.
    return winhttp().WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NAMED_PROXY, proxy->Server.c_str(), L"", 0);
  }
  return winhttp().WinHttpOpen(agent, WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
}

// A string that WinHTTP allocated, taken over and freed.
std::string takeGlobalString(LPWSTR text) {
  if (!text) return {};
  std::string out = narrow(text);
  GlobalFree(text);
  return out;
}

// The proxy that the user's own Windows settings (Internet Options) name for
// the URL, or empty for a direct request. A corporate desktop often reaches
// the internet only through it. The network is asked for an automatic
// configuration (WPAD, a script) only when those settings ask for one;
// when that yields nothing, the manual proxy stands, as in the browser.
// The bypass list is applied here, so that whether a request goes through
// a proxy is known exactly.
std::wstring userProxyFor(HINTERNET session, const std::string& url, const urlParts& parts) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!winhttp().WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};
  userProxySettings user;
  user.AutoDetect = ie.fAutoDetect != FALSE;
  user.AutoConfigUrl = takeGlobalString(ie.lpszAutoConfigUrl);
  user.Proxy = takeGlobalString(ie.lpszProxy);
  user.Bypass = takeGlobalString(ie.lpszProxyBypass);

  std::string proxy = user.Proxy, bypass = user.Bypass;
  if (wantsAutomaticProxy(user)) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (user.AutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    std::wstring script = widen(user.AutoConfigUrl);
    if (!script.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = script.c_str();
    }
    options.fAutoLogonIfChallenged = FALSE;  // no sign-in for the script
    WINHTTP_PROXY_INFO found{};
    if (winhttp().WinHttpGetProxyForUrl(session, widen(url).c_str(), &options, &found)) {
      std::string foundProxy = takeGlobalString(found.lpszProxy);
      std::string foundBypass = takeGlobalString(found.lpszProxyBypass);
      if (found.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY) return {};  // "DIRECT"
      proxy = foundProxy;
      bypass = foundBypass;
    }
  }
  proxy = proxyForScheme(proxy, parts.Origin.Scheme);
  if (proxy.empty() || bypassesProxy(bypass, parts.Origin.Host, parts.Port)) return {};
  return widen(proxy);
}

// The request handle is shared with the caller, which closes it to cancel a
// transfer that outlives its deadline; whoever takes it first closes it,
// outside the lock: closing may wait, and the caller must not.
struct requestHandle {
  exchange& X;
  HINTERNET H = nullptr;
  ~requestHandle() {
    HINTERNET mine = nullptr;
    {
      std::lock_guard lock(X.M);
      if (X.Current == H) mine = H;
      X.Current = nullptr;
    }
    if (mine) winhttp().WinHttpCloseHandle(mine);
  }
};

// The handles of one hop, closed in the reverse order of their opening.
struct hopHandles {
  explicit hopHandles(exchange& x) : Request{x} {}
  urlParts Parts;
  std::optional<namedProxy> Proxy;  // the environment's, with its sign-in
  std::wstring UserProxy;           // the user's own settings' proxy, when the environment names none
  // Only a request that goes through a proxy may answer a proxy's sign-in
  // request; a server that asks for one gets nothing.
  bool ViaProxy = false;
  internetHandle Session, Connection;
  requestHandle Request;
};

// Opens the session, the connection and the request of one hop, with the
// proxy that the environment or the user's settings name, redirects and
// cookies left to us, and every wait bounded by what is left of the limit.
status openRequest(exchange& x, const httpHop& hop, hopHandles& h) {
  if (!crackUrl(hop.Url, h.Parts)) return fail("invalid URL");
  const bool fromEnvironment = environmentProxy(h.Parts, h.Proxy);
  h.Session.H = openSession(fromEnvironment, h.Proxy);
  if (!h.Session.H) return fail(httpErrorText(GetLastError()));
  boundWaits(h.Session.H, x);
  if (!fromEnvironment) h.UserProxy = userProxyFor(h.Session.H, hop.Url, h.Parts);
  h.ViaProxy = fromEnvironment ? h.Proxy.has_value() : !h.UserProxy.empty();
  h.Connection.H = winhttp().WinHttpConnect(h.Session.H, h.Parts.Host.c_str(), h.Parts.Port, 0);
  if (!h.Connection.H) return fail(httpErrorText(GetLastError()));
  h.Request.H = winhttp().WinHttpOpenRequest(h.Connection.H, widen(hop.Method).c_str(), h.Parts.PathAndQuery.c_str(),
                                             nullptr, WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                             h.Parts.Secure ? WINHTTP_FLAG_SECURE : 0);
  if (!h.Request.H) return fail(httpErrorText(GetLastError()));
  {
    std::lock_guard lock(x.M);
    if (x.Abandoned) {
      winhttp().WinHttpCloseHandle(h.Request.H);
      h.Request.H = nullptr;
      return fail("time limit exceeded");
    }
    x.Current = h.Request.H;
  }

  boundWaits(h.Request.H, x);
  // Redirects are followed here, so that credentials stay with their origin
  // and a downgrade to plain http is refused; no cookies are kept.
  DWORD features = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
  winhttp().WinHttpSetOption(h.Request.H, WINHTTP_OPTION_DISABLE_FEATURE, &features, sizeof features);
  if (!h.UserProxy.empty()) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = const_cast<wchar_t*>(h.UserProxy.c_str());
    info.lpszProxyBypass = const_cast<wchar_t*>(L"");
    if (!winhttp().WinHttpSetOption(h.Request.H, WINHTTP_OPTION_PROXY, &info, sizeof info)) {
      return fail(httpErrorText(GetLastError()));
    }
  }
  if (h.Proxy && !h.Proxy->User.empty()) {
    winhttp().WinHttpSetOption(h.Request.H, WINHTTP_OPTION_PROXY_USERNAME, h.Proxy->User.data(),
                               static_cast<DWORD>(h.Proxy->User.size()));
    winhttp().WinHttpSetOption(h.Request.H, WINHTTP_OPTION_PROXY_PASSWORD, h.Proxy->Password.data(),
                               static_cast<DWORD>(h.Proxy->Password.size()));
  }
  return {};
}

// Sends the hop's headers and body and waits for the reply's status. A
// proxy that asks the user to sign in gets the signed-in user's Windows
// credentials, as other Windows programs give it, and the request is sent
// once more. Only a proxy: a 407 from a server reached directly, and any
// 401, are answered with nothing (the status goes to the reader as it is).
result<DWORD> sendWithProxySignIn(hopHandles& h, const httpHop& hop) {
  std::wstring headers;
  for (const auto& [name, value] : hop.Headers) headers += widen(name) + L": " + widen(value) + L"\r\n";
  const std::string& body = hop.Body;
  bool proxyAuthTried = false;
  for (;;) {
    BOOL sent =
        winhttp().WinHttpSendRequest(h.Request.H, headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                     headers.empty() ? 0 : static_cast<DWORD>(-1),
                                     body.empty() ? WINHTTP_NO_REQUEST_DATA : const_cast<char*>(body.data()),
                                     static_cast<DWORD>(body.size()), static_cast<DWORD>(body.size()), 0);
    if (!sent || !winhttp().WinHttpReceiveResponse(h.Request.H, nullptr)) return fail(httpErrorText(GetLastError()));

    DWORD status = 0, size = sizeof status;
    if (!winhttp().WinHttpQueryHeaders(h.Request.H, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                                       WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
      return fail(httpErrorText(GetLastError()));
    }
    if (status == HTTP_STATUS_PROXY_AUTH_REQ && h.ViaProxy && !proxyAuthTried) {
      proxyAuthTried = true;
      DWORD supported = 0, first = 0, target = 0;
      if (winhttp().WinHttpQueryAuthSchemes(h.Request.H, &supported, &first, &target) &&
          target == WINHTTP_AUTH_TARGET_PROXY) {
        DWORD scheme = (supported & WINHTTP_AUTH_SCHEME_NEGOTIATE) ? WINHTTP_AUTH_SCHEME_NEGOTIATE
                       : (supported & WINHTTP_AUTH_SCHEME_NTLM)    ? WINHTTP_AUTH_SCHEME_NTLM
                                                                   : 0;
        if (scheme != 0 && winhttp().WinHttpSetCredentials(h.Request.H, WINHTTP_AUTH_TARGET_PROXY, scheme, nullptr,
                                                           nullptr, nullptr)) {
          continue;
        }
      }
    }
    return status;
  }
}

// The Location of a redirect reply, empty when it names none.
std::string locationOf(HINTERNET request) {
  DWORD bytes = 0;
  winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &bytes,
                                WINHTTP_NO_HEADER_INDEX);
  if (bytes == 0) return {};
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  if (!winhttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_LOCATION, WINHTTP_HEADER_NAME_BY_INDEX, value.data(),
                                     &bytes, WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  value.resize(bytes / sizeof(wchar_t));
  return narrow(value);
}

// Reads the reply whose status has arrived. A redirect's body is read and
// dropped; the final reply goes to the reader: first its status with an
// empty chunk, then the body. A reader that has read all it wants stops the
// transfer, and the status stands as the result.
result<httpHopReply> readReply(exchange& x, hopHandles& h, const httpHop& hop, DWORD status) {
  std::string location;
  bool redirect = isRedirectStatus(static_cast<long>(status));
  if (redirect) {
    location = locationOf(h.Request.H);
    redirect = !location.empty();
  }
  const bool final = !redirect && status >= 200;
  httpHopReply reply;
  reply.Status = static_cast<long>(status);
  if (redirect) reply.Location = resolveLocation(hop.Url, location);
  if (final && !deliver(x, reply.Status, std::string_view("", 0))) return reply;
  // WinHTTP ends a body whose connection closes early as if it were whole;
  // a reply with no body (HEAD, 204, 304) may still announce a length.
  std::optional<unsigned long long> expected;
  if (final && hop.Method != "HEAD" && status != 204 && status != 304) expected = announcedLength(h.Request.H);
  unsigned long long received = 0;
  std::string chunk;
  for (;;) {
    {
      std::lock_guard lock(x.M);
      if (x.Abandoned) return fail("time limit exceeded");
    }
    boundWaits(h.Request.H, x);
    // Ask what has arrived first: a read of more than that may wait until
    // its buffer is full, and a body that trickles or stalls after the
    // part a reader wants would then hold the reader to the time limit.
    DWORD available = 0;
    if (!winhttp().WinHttpQueryDataAvailable(h.Request.H, &available)) return fail(httpErrorText(GetLastError()));
    if (available == 0) break;
    DWORD want = std::min<DWORD>(available, kChunk);
    chunk.resize(want);
    DWORD read = 0;
    if (!winhttp().WinHttpReadData(h.Request.H, chunk.data(), want, &read)) return fail(httpErrorText(GetLastError()));
    if (read == 0) break;
    if (!final) continue;  // a redirect's body is read and dropped
    received += read;
    if (!deliver(x, reply.Status, std::string_view(chunk.data(), read))) return reply;
  }
  if (expected && received < *expected) {
    return fail("the reply body was cut off after " + std::to_string(received) + " of " + std::to_string(*expected) +
                " bytes");
  }
  return reply;
}

// One hop: opens the request, sends it and reads the reply. Returns the
// status and, for a redirect, the absolute URL it points to.
result<httpHopReply> sendOnce(exchange& x, const httpHop& hop) {
  hopHandles h(x);
  if (status opened = openRequest(x, hop, h); !opened) return fail(opened.error());
  auto replyStatus = sendWithProxySignIn(h, hop);
  if (!replyStatus) return fail(replyStatus.error());
  return readReply(x, h, hop, *replyStatus);
}

void transfer(const std::shared_ptr<exchange>& x) {
  result<long> outcome = followRedirects(x->Request, [&](const httpHop& hop) { return sendOnce(*x, hop); });
  std::lock_guard lock(x->M);
  x->Outcome = std::move(outcome);
  x->Finished = true;
  x->Changed.notify_all();
}

}  // namespace

bool httpUrlOrigin(const std::string& url, httpOrigin& out) {
  urlParts parts;
  if (!crackUrl(url, parts)) return false;
  out = parts.Origin;
  return true;
}

result<long> httpSend(const httpClient& client, const httpRequest& request, const httpBodySink& sink) {
  const std::string what = request.Method + " \"" + request.Url + "\": ";
  if (const auto& library = winHttpLibraryLoaded(); !library.Loaded) {
    return fail(what + "WinHTTP cannot be loaded from the system folder: " + windowsErrorText(library.Error));
  }
  urlParts first;
  if (!crackUrl(request.Url, first)) return fail(what + "invalid URL");

  auto x = std::make_shared<exchange>();
  x->Request = request;
  x->Sink = &sink;
  x->Deadline = steady_clock::now() + client.Timeout;
  try {
    std::thread(transfer, x).detach();
  } catch (const std::system_error& e) {
    return fail(what + "cannot start the transfer: " + e.what());
  }

  std::unique_lock lock(x->M);
  if (!x->Changed.wait_until(lock, x->Deadline, [&] { return x->Finished; })) {
    // WinHTTP's own time-outs do not bound every wait (name resolution,
    // proxy discovery, a server that trickles): give the transfer up. It
    // never touches the sink again and ends on its own.
    x->Abandoned = true;
    HINTERNET current = x->Current;
    x->Current = nullptr;
    lock.unlock();
    if (current) winhttp().WinHttpCloseHandle(current);
    return fail(what + "time limit exceeded");
  }
  if (!x->Outcome) return fail(what + x->Outcome.error().Message);
  return *x->Outcome;
}

}  // namespace orvik::platform
