// Writes the seeds of the dispatch fuzz target (DispatchSeedInputs.h) into a directory, a file each.
//
//   fuzz_dispatch_seeds <directory>

#include <cstdio>
#include <string>

#include "fuzz/DispatchSeedInputs.h"
#include "init/LibraryInit.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: %s <directory>\n", argv[0]);
        return 2;
    }
    dravo_vbn::InitLibrary();
    for (const auto& seed : dispatch_fuzz::DispatchSeeds()) {
        const std::string path = std::string(argv[1]) + "/" + seed.first;
        FILE* file = fopen(path.c_str(), "wb");
        if (file == nullptr ||
            fwrite(seed.second.data(), 1, seed.second.size(), file) != seed.second.size() ||
            fclose(file) != 0) {
            perror(path.c_str());
            return 1;
        }
    }
    return 0;
}
