// A library the stand-in WebView2 client imports, placed only in the client's
// own folder: the client loads only if its dependencies are found there.
extern "C" __declspec(dllexport) const char* qel_stand_in_dependency_marker() {
  return "dependency-from-client-folder";
}
