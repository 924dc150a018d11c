// zolvane-update-manifest TREE VERSION: writes TREE/bundle.json, the manifest
// an update is checked against (run by `cmake --install` and before packing).
#include "UpdateInstall/UpdateInstall.h"

#include <iostream>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: zolvane-update-manifest TREE VERSION\n";
        return 2;
    }
    try {
        UpdateInstall::writeManifest(argv[1], argv[2]);
    } catch (const std::exception& e) {
        std::cerr << "zolvane-update-manifest: " << e.what() << '\n';
        return 1;
    }
    return 0;
}
