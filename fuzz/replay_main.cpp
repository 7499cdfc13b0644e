// Runs a fuzz target's entry function once for every file of its seed corpus and
// of its folder of kept crash inputs, so both are replayed by CTest with the
// normal compiler. Files or folders given as arguments replace the built-in ones.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace fs = std::filesystem;

namespace {

// Regular files directly in dir (subfolders hold inputs that are not replayed), sorted.
std::vector<fs::path> filesIn(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir)) {
        if (entry.is_regular_file())
            files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool replay(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An allocation of exactly the input's size, so that a sanitizer sees every read past its end.
    std::unique_ptr<uint8_t[]> input(new uint8_t[bytes.size()]);
    std::copy(bytes.begin(), bytes.end(), input.get());
    std::fprintf(stderr, "replaying %s (%zu bytes)\n", file.c_str(), bytes.size());
    LLVMFuzzerTestOneInput(input.get(), bytes.size());
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<fs::path> inputs;
    std::vector<fs::path> folders;
    if (argc > 1) {
        for (int i = 1; i < argc; ++i) {
            if (fs::is_directory(argv[i]))
                folders.emplace_back(argv[i]);
            else
                inputs.emplace_back(argv[i]);
        }
    } else {
#ifdef XRL_FUZZ_CORPUS
        const fs::path corpus = XRL_FUZZ_CORPUS;
        if (!fs::is_directory(corpus) || filesIn(corpus).empty()) {
            std::fprintf(stderr, "no seed inputs in %s\n", corpus.c_str());
            return 1;
        }
        folders.push_back(corpus);
#endif
#ifdef XRL_FUZZ_CRASHES
        // Optional: only targets that have had a crash fixed keep inputs here.
        if (fs::is_directory(XRL_FUZZ_CRASHES))
            folders.emplace_back(XRL_FUZZ_CRASHES);
#endif
    }
    for (const fs::path& folder : folders) {
        const std::vector<fs::path> files = filesIn(folder);
        inputs.insert(inputs.end(), files.begin(), files.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: %s [file or folder]...\n", argv[0]);
        return 1;
    }
    for (const fs::path& input : inputs) {
        if (!replay(input))
            return 1;
    }
    std::fprintf(stderr, "%zu inputs replayed without a fault\n", inputs.size());
    return 0;
}
