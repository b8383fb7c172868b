// kest_kit [--tags-only] <manifest> [<output folder>]: writes the manifest's
// local tag trees and monolithic files, then (unless --tags-only) its movies
// and music, under the output folder (the current one by default). The build
// writes the tests' copy of the demo data set with --tags-only: the tests'
// own fixture builder writes no movies.
#include "kit/content_kit.h"
#include "kit/media_files.h"

#include "foundation/errors.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    const bool tags_only = argc > 1 && std::string(argv[1]) == "--tags-only";
    const int first = tags_only ? 2 : 1;
    if (argc - first < 1 || argc - first > 2) {
        std::fprintf(stderr, "usage: %s [--tags-only] <manifest> [<output folder>]\n", argv[0]);
        return 2;
    }
    kit_manifest manifest;
    std::string error;
    const char *folder = argc - first == 2 ? argv[first + 1] : ".";
    if (!kit_read_manifest(argv[first], &manifest, &error) || !kit_build(manifest, folder, &error) ||
        (!tags_only && !kit_write_file_outputs(manifest, folder, &error))) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    return 0;
}
