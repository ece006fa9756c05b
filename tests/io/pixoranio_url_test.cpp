/*
 * Checks web-address parsing and image loading over HTTP against a server that runs inside the
 * test process. TLoopbackServer listens on a free loopback port and picks its reply from the
 * request path: the image from SmallBMP, a 404, one of two redirections, or a body that is no
 * image. It records every request it reads, so tests can check both the loaded bitmap and what was
 * sent. RefusedPort supplies a port with no listener, for refused connections. kHaveCurl decides
 * which tests run: the fetching tests skip without libcurl, and the last test runs only in that
 * case.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/pixoranio.h"
#include "io/pxurl.h"

using namespace pixoran;

namespace {

// libcurl is optional: a build without it fetches nothing.
#ifdef PIXORAN_TEST_NO_CURL
constexpr bool kHaveCurl = false;
#else
constexpr bool kHaveCurl = true;
#endif

// A tiny HTTP server on 127.0.0.1 for the tests: it answers a bounded number
// of connections, one request each, and records the request lines.
class TLoopbackServer {
 public:
  // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back into
  // port_. The serving thread starts last, once the socket is listening and port_ is set.
  explicit TLoopbackServer(std::string image) : image_(std::move(image)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A backlog of 8 lets connections queue while Serve handles them one at a time.
    listen(fd_, 8);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  // Order matters here. stop_ is raised first, then shutdown makes an accept blocked in Serve fail
  // so its loop returns, and only after that is the thread joined. Without the shutdown, join
  // could wait on accept indefinitely.
  ~TLoopbackServer() {
    stop_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  int Port() const { return port_; }
  // Returns a copy taken under the lock, since Serve appends from its own thread; the copy holds
  // the requests served up to this call.
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  // Handles connections one after another, at most 50 over the server's life, each with a single
  // request and reply. The request is read until the blank line that ends the headers, 64 KiB, a
  // closed connection or the 5-second receive timeout, so a client that never finishes its headers
  // cannot hold the thread forever. The full raw request is recorded; only its first line picks
  // the reply.
  void Serve() {
    for (int served = 0; served < 50 && !stop_; ++served) {
      const int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      timeval tv{5, 0};
      setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      std::string req;
      char buf[4096];
      while (req.find("\r\n\r\n") == std::string::npos && req.size() < 65536) {
        const ssize_t n = recv(c, buf, sizeof buf, 0);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      // Takes the request line alone; if no CRLF arrived, find gives npos and the whole text is
      // used.
      const std::string line = req.substr(0, req.find("\r\n"));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(req);
      }
      std::string reply;
      // Routes match as substrings of the request line, tried in this order. Any other path,
      // including "/" and "/IMG.BMP", gets the image with its exact Content-Length.
      if (line.find("/missing") != std::string::npos)
        reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\nConnection: close\r\n\r\nnot found";
      else if (line.find("/moved") != std::string::npos)
        reply = "HTTP/1.1 302 Found\r\nLocation: /img.bmp\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      else if (line.find("/garbage") != std::string::npos)
        reply = "HTTP/1.1 200 OK\r\nContent-Length: 12\r\nConnection: close\r\n\r\nnot an image";
      else if (line.find("/ftp") != std::string::npos)
        reply = "HTTP/1.1 302 Found\r\nLocation: ftp://127.0.0.1/x\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      else
        reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(image_.size()) +
                "\r\nConnection: close\r\n\r\n" + image_;
      // MSG_NOSIGNAL turns a send to a client that already hung up into an error return, instead
      // of a SIGPIPE that would end the test process.
      send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      close(c);
    }
  }
  std::string image_;
  int fd_ = -1;
  int port_ = 0;
  // Atomic because the destructor writes it while Serve reads it on the server thread.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  // Guards requests_, which the serving thread fills and Requests reads from the test thread.
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// Builds a 3x2 BGR24 image, nine bytes a row for three pixels, where byte i of row y holds 40*y +
// 10*i, and returns its BMP encoding for the server to send. Row 1, byte 4 is 40 + 40 = 80, the
// value the load test checks after a fetch.
std::string SmallBMP() {
  TPixoranIO io;
  TPXBitmap& b = *io.PXBitmap();
  b.Allocate(3, 2, pxBGR24);
  for (int y = 0; y < 2; ++y) {
    uint8_t* row = b.Scanline(y);
    for (int i = 0; i < 9; ++i) row[i] = static_cast<uint8_t>(40 * y + 10 * i);
  }
  TMemoryStream s;
  io.SaveToStreamBMP(s);
  return std::string(reinterpret_cast<const char*>(s.Memory()), static_cast<size_t>(s.Size()));
}

// Gets a free loopback port by binding to port 0, then closes the socket without listening. A
// connect to that port is refused unless something else takes the port meanwhile.
int RefusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);  // nobody listens there now
  return ntohs(a.sin_port);
}

}  // namespace

// Each row gives an input, whether parsing succeeds, and the fields expected when it does. The
// scheme matches regardless of case while host and path keep theirs. A port that is not a number,
// or is out of range like 99999, falls back to 80 instead of failing. A missing path becomes "/".
// Rejected inputs: https, other schemes, an empty host, a space in the host, and user information.
TEST(WebAddress, Parsing) {
  const struct {
    const char* in;
    bool ok, secure;
    const char* host;
    int port;
    const char* path;
  } kCases[] = {
      {"http://host/a/b.jpg", true, false, "host", 80, "/a/b.jpg"},
      {"HTTP://HOST:8080/X.BMP", true, false, "HOST", 8080, "/X.BMP"},
      {"https://host/x", false, false, "", 0, ""},  // plain http only
      {"http://host", true, false, "host", 80, "/"},
      {"http://host:abc/x", true, false, "host", 80, "/x"},
      {"http://host:99999/x", true, false, "host", 80, "/x"},
      {"ftp://host/x", false, false, "", 0, ""},
      {"file:///etc/passwd", false, false, "", 0, ""},
      {"http:///x", false, false, "", 0, ""},
      {"http://ho st/x", false, false, "", 0, ""},
      {"http://a@b/x", false, false, "", 0, ""},
  };
  for (const auto& c : kCases) {
    TWebAddress w;
    // ASSERT stops at the first wrong verdict, before the fields of a failed parse would be
    // compared.
    ASSERT_EQ(ParseWebAddress(c.in, w), c.ok) << c.in;
    if (!c.ok) continue;
    EXPECT_EQ(w.Secure, c.secure) << c.in;
    EXPECT_EQ(w.Host, c.host) << c.in;
    EXPECT_EQ(w.Port, c.port) << c.in;
    EXPECT_EQ(w.Path, c.path) << c.in;
  }
}

// Mends: a fetch that fails (refused host, HTTP error) sets Aborting with its
// reason rather than reporting success; an address without a path asks for
// "/", the root document it names.
TEST(LoadFromURL, LoopbackServerMendFailedFetchSetsAbortingAndNoPathFetchesRoot) {
  if (!kHaveCurl) GTEST_SKIP() << "built without libcurl";
  const std::string bmp = SmallBMP();
  TLoopbackServer server(bmp);
  const std::string base = "http://127.0.0.1:" + std::to_string(server.Port());
  TPixoranIO io;
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };

  // The scheme is upper case and the path must be sent exactly as written, so the server sees
  // /IMG.BMP.
  io.LoadFromURL("HTTP://127.0.0.1:" + std::to_string(server.Port()) + "/IMG.BMP");
  EXPECT_FALSE(io.Aborting());
  // OnFinishWork must fire exactly once for a successful load.
  EXPECT_EQ(finished, 1);
  ASSERT_EQ(io.PXBitmap()->Width(), 3);
  EXPECT_EQ(io.PXBitmap()->Scanline(1)[4], 80);
  ASSERT_FALSE(server.Requests().empty());
  EXPECT_EQ(server.Requests().back().substr(0, 23), "GET /IMG.BMP HTTP/1.1\r\n");
  // The request headers must carry a no-cache directive somewhere.
  EXPECT_NE(server.Requests().back().find("no-cache"), std::string::npos);

  // A web address given to LoadFromFile must be fetched like one given to LoadFromURL.
  io.LoadFromFile(base);  // no path: "/" through LoadFromFile's routing
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(server.Requests().back().substr(0, 16), "GET / HTTP/1.1\r\n");

  // The server answers /moved with a 302 and an empty body. The last recorded request is still
  // /moved, and the load aborts.
  io.LoadFromURL(base + "/moved");  // one request: a redirection is not followed
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(server.Requests().back().substr(0, 11), "GET /moved ");

  // Each row pairs an address with the LastResult it must end with. An HTTP error, a refused
  // connection and a non-web address all count as not found. A redirection that is not followed
  // leaves an empty body, reported as corrupt. A body no decoder recognises is an unknown format.
  const struct {
    std::string address;
    TPXIOResult result;
  } kFailures[] = {
      {base + "/missing", iorNotFound},  // 404
      {base + "/ftp", iorCorrupt},       // a redirection, not followed: its empty body
      {"http://127.0.0.1:" + std::to_string(RefusedPort()) + "/img.bmp", iorNotFound},  // refused
      {"ftp://127.0.0.1/img.bmp", iorNotFound},                                         // not a web address
      {base + "/garbage", iorUnknownFormat},                                            // a body of no format
  };
  for (const auto& f : kFailures) {
    // Reset for each case, so every failure is shown to finish exactly once.
    finished = 0;
    io.LoadFromURL(f.address);
    EXPECT_TRUE(io.Aborting()) << f.address;
    EXPECT_EQ(io.LastResult(), f.result) << f.address << ": " << io.LastResultText();
    EXPECT_EQ(finished, 1) << f.address;
  }
  EXPECT_EQ(io.PXBitmap()->Width(), 3);  // the bitmap survives failures
}

TEST(LoadFromURL, ThroughProxyAndWithinBudget) {
  if (!kHaveCurl) GTEST_SKIP() << "built without libcurl";
  const std::string bmp = SmallBMP();
  // This server plays the proxy. The target port comes from RefusedPort and has no listener, so
  // the image can only arrive through the proxy.
  TLoopbackServer proxy(bmp);
  TPixoranIO io;
  io.SetProxyAddress("127.0.0.1:" + std::to_string(proxy.Port()));
  io.SetProxyUser("user");
  io.SetProxyPassword("secret");
  // The proxy answers for a host that no one serves.
  io.LoadFromURL("http://127.0.0.1:" + std::to_string(RefusedPort()) + "/img.bmp");
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(io.PXBitmap()->Width(), 3);
  ASSERT_FALSE(proxy.Requests().empty());
  const std::string req = proxy.Requests().back();
  // An absolute URI in the request line is the form a client uses when speaking to a proxy.
  EXPECT_EQ(req.substr(0, 21), "GET http://127.0.0.1:");
  // The configured user and password must reach the proxy as a Basic Proxy-Authorization header.
  EXPECT_NE(req.find("Proxy-Authorization: Basic dXNlcjpzZWNyZXQ="), std::string::npos);

  // A body over the budget is refused.
  TMemoryStream body;
  // This fetch goes straight to the server, with the address parsed here, so it tests
  // FetchWebAddress apart from TPixoranIO.
  TWebAddress w;
  ASSERT_TRUE(ParseWebAddress("http://127.0.0.1:" + std::to_string(proxy.Port()) + "/img.bmp", w));
  TPXIOResultRec why;
  // A budget one byte below the image size fails with iorTooLarge, and a budget equal to it
  // succeeds, so the limit includes the last byte. The second call shows the reason record is
  // optional.
  EXPECT_FALSE(FetchWebAddress(w, {}, static_cast<int64_t>(bmp.size()) - 1, body, &why));
  EXPECT_EQ(why.Kind, iorTooLarge) << why.Text;
  EXPECT_TRUE(FetchWebAddress(w, {}, static_cast<int64_t>(bmp.size()), body));
  EXPECT_EQ(body.Size(), static_cast<int64_t>(bmp.size()));
}

// With AsyncMode on, the fetch and the decode run on a worker.
TEST(LoadFromURLThread, RunsOnAWorker) {
  if (!kHaveCurl) GTEST_SKIP() << "built without libcurl";
  TLoopbackServer server(SmallBMP());
  // The load must fill this attached bitmap rather than io's own.
  TPXBitmap target;
  TPixoranIO io;
  io.SetAttachedPXBitmap(&target);
  io.SetAsyncMode(true);
  std::atomic<bool> onWorker{false};
  // Records, from inside the callback, whether it runs on the worker; atomic because the worker
  // writes it.
  io.OnFinishWork = [&](TObject*) { onWorker = io.IsInsideThread(); };
  io.LoadFromURL("http://127.0.0.1:" + std::to_string(server.Port()) + "/img.bmp");
  // Blocks until the worker is done, so the checks below see its results.
  io.WaitThreads(false);
  EXPECT_TRUE(onWorker.load());
  EXPECT_FALSE(io.Aborting());
  EXPECT_EQ(target.Width(), 3);
  // Clears io's pointer to the local target before the test ends.
  io.SetAttachedPXBitmap(nullptr);
}

// Without libcurl a web load ends iorUnsupported, naming the address and
// the missing library; nothing is requested and the image stays.
TEST(LoadFromURL, UnsupportedWithoutLibcurl) {
  if (kHaveCurl) GTEST_SKIP() << "built with libcurl";
  TLoopbackServer server(SmallBMP());
  TPixoranIO io;
  // Gives io a 5x4 image first, so the checks can show that the failed load keeps it.
  ASSERT_TRUE(io.PXBitmap()->Allocate(5, 4, pxBGR24));
  int finished = 0;
  io.OnFinishWork = [&](TObject*) { ++finished; };
  io.LoadFromURL("http://127.0.0.1:" + std::to_string(server.Port()) + "/img.bmp");
  EXPECT_TRUE(io.Aborting());
  EXPECT_EQ(io.LastResult(), iorUnsupported) << io.LastResultText();
  EXPECT_NE(io.LastResultText().find("127.0.0.1"), std::string::npos) << io.LastResultText();
  EXPECT_NE(io.LastResultText().find("libcurl"), std::string::npos) << io.LastResultText();
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(io.PXBitmap()->Width(), 5);
  EXPECT_EQ(io.PXBitmap()->Height(), 4);
  // No connection reached the server, so nothing was fetched.
  EXPECT_TRUE(server.Requests().empty());
}
