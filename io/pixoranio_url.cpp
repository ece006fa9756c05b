// LoadFromURL of the I/O component.
#include "core/kopxutils_settings.h"
#include "io/pixoranio.h"
#include "io/pxurl.h"

namespace pixoran {

void TPixoranIO::LoadFromURL(const std::string& address) {
  // When HandOff takes the call, it gets a closure holding a copy of the address that calls this
  // method again, and this call returns.
  if (HandOff([this, address] { LoadFromURL(address); })) return;
  RunOperation([&] {
    aborting_ = false;
    TWebAddress web;
    if (!ParseWebAddress(address, web)) {
      AbortOperation(iorNotFound, "not a web address: " + address);
      return;
    }
    TMemoryStream body;
    TPXIOResultRec why;
    if (!FetchWebAddress(web, TWebProxy{proxyAddress_, proxyUser_, proxyPassword_}, CodecMemoryLimit(), body, &why)) {
      AbortOperation(why.Kind, why.Text);
      return;
    }
    // A fetch that succeeds with an empty body is refused as corrupt instead of reaching the
    // stream loader.
    if (body.Size() == 0) {
      AbortOperation(iorCorrupt, address + ": the server sent no data");
      return;
    }
    // The body is rewound so LoadFromStream starts at its first byte, whatever position the fetch
    // left.
    body.Seek(0, TSeekOrigin::soBeginning);
    RunInner([&] { LoadFromStream(body); });
  });
}

}  // namespace pixoran
