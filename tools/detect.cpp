// Prints what the type detector makes of each file named on the command line:
// format, compound format, split scheme and whether the name or the content
// told. Exit status 1 when a file was not recognised.
#include <iostream>

#include "Core/ArchiveSupport/ArchiveTypeDetector.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: detect FILE...\n";
        return 2;
    }
    Core::ArchiveTypeCatalog catalog;
    Core::ArchiveTypeDetector detector(catalog);
    int status = 0;
    for (int i = 1; i < argc; ++i) {
        std::cout << argv[i] << ": ";
        auto result = detector.detect(argv[i]);
        if (!result) {
            std::cout << "not recognised\n";
            status = 1;
            continue;
        }
        std::cout << "format=" << result->type.id
                  << " composition=" << (result->composition ? result->composition->id : "-")
                  << " split=" << (result->split ? result->split->id + " (" + result->split->scheme + ")" : "-")
                  << " source=" << (result->source == Core::DetectionSource::magic ? "content" : "name") << "\n";
    }
    return status;
}
