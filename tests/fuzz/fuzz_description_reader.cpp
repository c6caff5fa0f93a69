// Any bytes as a package description: the reader must refuse or accept them
// with a message, never crash, and what it accepts must build and read back
// the same.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tool/package_description.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::string path = "/dev/shm/quillbrand-fuzz-description-" + std::to_string(getpid()) + ".toml";
  FILE* file = fopen(path.c_str(), "wb");
  if (!file) return 0;
  fwrite(data, 1, size, file);
  fclose(file);
  PackageDescription package;
  std::string error;
  BuildOptions options;
  options.allowUnnamedKinds = size % 2 == 0;
  if (!ReadPackageFile(path, options, package, error)) {
    if (error.empty()) abort();  // a refusal always says why
    return 0;
  }
  // Written back and read again, the description is the same package.
  std::string again = PackageToToml(package);
  file = fopen(path.c_str(), "wb");
  fwrite(again.data(), 1, again.size(), file);
  fclose(file);
  PackageDescription reread;
  if (!ReadPackageFile(path, options, reread, error)) abort();
  if (WritePayload(reread) != WritePayload(package)) abort();
  return 0;
}
