// First on the include path of the base libraries (platform, core, io,
// proc): every Qt Widgets header includes this one, so a widget header
// named in any way stops their build here.
#error "the base libraries link no widget library: no Qt Widgets header here (view, dialogs and app may)"
