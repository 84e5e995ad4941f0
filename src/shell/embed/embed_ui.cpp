// Build step: compresses every file of the front-end build into the executable's resource table.
#include <fstream>
#include <iostream>
#include <sstream>

#include "shell/resources.h"

int main(int argc, char** argv) {
    // Exactly two arguments: the front-end build folder and the C++ file to generate.
    if (argc != 3) {
        std::cerr << "usage: rw-embed-ui <build-folder> <output.cpp>\n";
        return 2;
    }
    try {
        auto resources = reelwright::shell::collectResources(argv[1]);
        // An empty folder is a failure rather than an empty table.
        if (resources.empty()) {
            std::cerr << "rw-embed-ui: " << argv[1] << " holds no files\n";
            return 1;
        }
        // The table is built in memory first, so the output file is opened only after collecting
        // and rendering succeeded.
        std::ostringstream text;
        reelwright::shell::writeResourceTable(resources, text);
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out << text.str();
        // Checked after writing, so one test catches both a failed open and a failed write.
        if (!out) {
            std::cerr << "rw-embed-ui: cannot write " << argv[2] << "\n";
            return 1;
        }
    } catch (const std::exception& e) {
        std::cerr << "rw-embed-ui: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
