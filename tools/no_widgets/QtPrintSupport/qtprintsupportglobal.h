// First on the include path of the base libraries (platform, core, io,
// proc): every Qt Print Support header includes this one, so a printing
// header named in any way stops their build here.
#error "the base libraries link no widget library: no Qt Print Support header here (view, dialogs and app may)"
