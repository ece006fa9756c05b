/*
 * Parses plain web addresses into host, port and path, and fetches one address's body into a
 * memory stream with libcurl under a byte budget. ParseWebAddress fills the TWebAddress that
 * FetchWebAddress then turns back into a URL, so a parsed address can be fetched as it stands. A
 * fetch makes one request and reports a failure through the optional result record instead of
 * throwing. A build without libcurl keeps both functions, but its fetch always reports
 * iorUnsupported.
 */
#include "io/pxurl.h"

#if PIXORAN_HAVE_CURL
#include <curl/curl.h>
#endif

#include <memory>
#include <mutex>

#include "io/pxformats.h"

namespace pixoran {

bool ParseWebAddress(const std::string& address, TWebAddress& out) {
  // Any space, control byte or DEL anywhere rejects the whole address before any part of it is
  // split.
  for (unsigned char ch : address)
    if (ch <= 0x20 || ch == 0x7F) return false;
  // Plain "http://" addresses only, as the component's loads from the web
  // are described; "https://" is not one of them.
  if (LowerCaseASCII(address.substr(0, 7)) != "http://") return false;
  out.Secure = false;
  const size_t start = 7;
  const size_t slash = address.find('/', start);
  std::string hostPart = address.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
  out.Path = slash == std::string::npos ? "/" : address.substr(slash);
  out.Port = out.Secure ? 443 : 80;
  const size_t colon = hostPart.find(':');
  if (colon != std::string::npos) {
    const std::string port = hostPart.substr(colon + 1);
    hostPart.resize(colon);
    int64_t v = 0;
    bool digits = !port.empty() && port.size() <= 5;
    for (char c : port) {
      if (c < '0' || c > '9') digits = false;
      else v = v * 10 + (c - '0');
    }
    if (digits && v >= 1 && v <= 65535) out.Port = static_cast<int32_t>(v);
  }
  // An empty host, or one holding "@", "?" or "#", fails the parse.
  if (hostPart.empty() || hostPart.find_first_of("@?#") != std::string::npos) return false;
  out.Host = hostPart;
  return true;
}

#if PIXORAN_HAVE_CURL
namespace {

// The write callback's state: the stream that receives the body, the byte budget and whether the
// budget was passed.
struct TSink {
  TMemoryStream* Body;
  int64_t Limit;
  bool OverLimit = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<TSink*>(user);
  const int64_t n = static_cast<int64_t>(size) * static_cast<int64_t>(count);
  // Checking against what is left of the budget avoids adding to the stream's size; with Limit 100
  // and 90 bytes held, a 20-byte chunk is refused.
  if (n > sink->Limit - sink->Body->Size()) {
    sink->OverLimit = true;
    return 0;  // over the memory budget: curl stops
  }
  // Returning fewer bytes than libcurl offered makes it stop the transfer with a write error.
  return sink->Body->Write(data, n) == n ? static_cast<size_t>(n) : 0;
}

// These deleters let unique_ptr free the handle and the header list on every return path.
struct TCurlDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct TListDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

bool FetchWebAddress(const TWebAddress& address, const TWebProxy& proxy, int64_t limit, TMemoryStream& body,
                     TPXIOResultRec* why) {
  static std::once_flag once;
  // libcurl's global setup runs exactly once per process, even when fetches start on several
  // threads.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, TCurlDeleter> curl(curl_easy_init());
  if (!curl) {
    if (why) why->Set(iorNoMemory, "the web library could not start");
    return false;
  }
  CURL* c = curl.get();
  const std::string url = std::string(address.Secure ? "https://" : "http://") + address.Host + ":" +
                          std::to_string(address.Port) + address.Path;
  std::unique_ptr<curl_slist, TListDeleter> headers(curl_slist_append(nullptr, "Cache-Control: no-cache"));
  if (headers) headers.reset(curl_slist_append(headers.release(), "Pragma: no-cache"));
  TSink sink{&body, limit};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  // One request for the address: a redirection is not followed, its body
  // goes to content detection like any other.
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
  // An HTTP error status counts as a failed transfer, so an error page is never returned as a
  // body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  // NOSIGNAL keeps libcurl from using signals, which it needs when used from threads other than
  // the main one.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);  // a stalled transfer ends after a minute
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_USERAGENT, "Mozilla/4.0 (compatible; Pixoran)");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  // A declared length over the budget is refused before any of the body arrives; the write
  // callback catches bodies that declare none.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limit));
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
  if (!proxy.Address.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXY, proxy.Address.c_str());
    if (!proxy.User.empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, proxy.User.c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, proxy.Password.c_str());
    }
  } else {
    curl_easy_setopt(c, CURLOPT_PROXY, "");  // direct, whatever the environment says
  }
  const CURLcode code = curl_easy_perform(c);
  if (code == CURLE_OK) return true;
  if (why) {
    // A passed budget is told as iorTooLarge whichever side caught it; every other failure is told
    // as iorNotFound with libcurl's message.
    if (sink.OverLimit || code == CURLE_FILESIZE_EXCEEDED)
      why->Set(iorTooLarge, url + ": the body exceeds the memory budget of " + std::to_string(limit) + " bytes");
    else why->Set(iorNotFound, url + ": " + curl_easy_strerror(code));
  }
  return false;
}
#else
// libcurl is optional: a build without it fetches nothing.
bool FetchWebAddress(const TWebAddress& address, const TWebProxy&, int64_t, TMemoryStream&, TPXIOResultRec* why) {
  if (why)
    why->Set(iorUnsupported, std::string(address.Secure ? "https://" : "http://") + address.Host +
                                 ": this build of the library has no web access (libcurl)");
  return false;
}
#endif

}  // namespace pixoran
