// fuzz_seeds FOLDER: writes the seed corpus of every fuzz target into
// FOLDER/<format>/. Each seeds_<format>.cpp adds its writer with one static
// registration object, so a new format only adds its own file.
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace pixoran::fuzzseeds {

// Writes the seeds of one format into folder (which exists); false on failure.
using TSeedWriter = bool (*)(const std::string& folder);

struct TSeedFormat {
  std::string name;
  TSeedWriter writer;
};

std::vector<TSeedFormat>& SeedRegistry() {
  static std::vector<TSeedFormat> registry;  // filled during static initialisation
  return registry;
}

bool RegisterSeedWriter(const char* name, TSeedWriter writer) {
  SeedRegistry().push_back({name, writer});
  return true;
}

}  // namespace pixoran::fuzzseeds

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
    return 2;
  }
  int failures = 0;
  for (const auto& format : pixoran::fuzzseeds::SeedRegistry()) {
    const std::string folder = std::string(argv[1]) + "/" + format.name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec || !format.writer(folder)) {
      std::fprintf(stderr, "fuzz_seeds: could not write the %s seeds into %s\n", format.name.c_str(), folder.c_str());
      ++failures;
    }
  }
  // The components' targets start from the readers' seeds: the I/O
  // component's from every picture format's, the multi-image component's
  // from the formats it loads, each file once per loader that takes it
  // (its last byte, appended, picks the loader; see fuzz/mio_fuzz.cpp).
  namespace fs = std::filesystem;
  const fs::path out(argv[1]);
  std::error_code ec;
  fs::create_directories(out / "io", ec);
  fs::create_directories(out / "mio", ec);
  const std::pair<const char*, std::vector<char>> sources[] = {
      {"avi", {4}},     {"bmp", {}},     {"gif", {0, 5}}, {"ico", {2, 7}}, {"jp2", {}}, {"jpeg", {}},
      {"metafile", {}}, {"pcx", {3, 8}}, {"png", {}},     {"pnm", {}},     {"tga", {}}, {"tiff", {1, 6}}};
  for (const auto& [format, loaders] : sources) {
    for (const auto& entry : fs::directory_iterator(out / format, ec)) {
      const std::string name = std::string(format) + "_" + entry.path().filename().string();
      fs::copy_file(entry.path(), out / "io" / name, fs::copy_options::overwrite_existing, ec);
      if (ec) ++failures;
      for (char loader : loaders) {
        fs::path to = out / "mio" / (name + "." + std::to_string(int{loader}));
        fs::copy_file(entry.path(), to, fs::copy_options::overwrite_existing, ec);
        std::FILE* f = ec ? nullptr : std::fopen(to.c_str(), "ab");
        if (!f || std::fputc(loader, f) == EOF || std::fclose(f) != 0) ++failures;
      }
    }
  }
  if (failures) std::fprintf(stderr, "fuzz_seeds: could not write every seed\n");
  return failures == 0 ? 0 : 1;
}
