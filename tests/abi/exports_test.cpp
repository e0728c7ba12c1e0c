// Checks the dynamic symbol table of libpavocore.so: every operation listed in
// exports.txt is exported, and nothing internal leaks (no C++ symbols, no
// I-suffixed helpers unless listed).
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

// The whole file in one read: a sanitizer build's library is over 100 MB,
// which a character at a time takes seconds to copy.
std::vector<char> readFile(const char *path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in)
        return {};
    const std::streamoff size = in.tellg();
    if (size <= 0)
        return {};
    std::vector<char> img(static_cast<size_t>(size));
    in.seekg(0);
    if (!in.read(img.data(), size))
        return {};
    return img;
}

// Defined global or weak symbols of the ELF file's .dynsym.
std::set<std::string> exportedSymbols(const char *path) {
    std::set<std::string> out;
    std::vector<char> img = readFile(path);
    if (img.size() < sizeof(Elf64_Ehdr))
        return out;
    const auto *eh = reinterpret_cast<const Elf64_Ehdr *>(img.data());
    if (eh->e_shoff == 0 || eh->e_shoff + eh->e_shnum * sizeof(Elf64_Shdr) > img.size())
        return out;
    const auto *sh = reinterpret_cast<const Elf64_Shdr *>(img.data() + eh->e_shoff);
    for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != SHT_DYNSYM || sh[i].sh_link >= eh->e_shnum)
            continue;
        const Elf64_Shdr &strs = sh[sh[i].sh_link];
        if (sh[i].sh_offset + sh[i].sh_size > img.size() ||
            strs.sh_offset + strs.sh_size > img.size())
            return out;
        const auto *syms = reinterpret_cast<const Elf64_Sym *>(img.data() + sh[i].sh_offset);
        size_t n = sh[i].sh_size / sizeof(Elf64_Sym);
        for (size_t k = 0; k < n; ++k) {
            if (syms[k].st_shndx == SHN_UNDEF)
                continue;
            int bind = ELF64_ST_BIND(syms[k].st_info);
            if (bind != STB_GLOBAL && bind != STB_WEAK)
                continue;
            if (syms[k].st_name >= strs.sh_size)
                continue;
            out.insert(std::string(img.data() + strs.sh_offset + syms[k].st_name));
        }
    }
    return out;
}

struct Listed {
    std::string file;
    std::string name;
};

// Every tests/abi/exports/*.txt: one name a line, '#' starts a comment.
std::vector<Listed> listedEntries() {
    std::vector<Listed> entries;
    for (const auto &entry : std::filesystem::directory_iterator(PAVO_ABI_EXPORTS_DIR)) {
        if (entry.path().extension() != ".txt")
            continue;
        std::ifstream in(entry.path());
        std::string line;
        while (std::getline(in, line)) {
            size_t hash = line.find('#');
            if (hash != std::string::npos)
                line.resize(hash);
            while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
                line.pop_back();
            size_t start = line.find_first_not_of(' ');
            if (start == std::string::npos)
                continue;
            entries.push_back({entry.path().filename().string(), line.substr(start)});
        }
    }
    return entries;
}

std::vector<std::string> listedExports() {
    std::vector<std::string> names;
    for (const Listed &l : listedEntries())
        names.push_back(l.name);
    return names;
}

// Names a sanitizer runtime or its instrumentation adds to an instrumented
// build (ODR indicators, interceptors): never part of the library's own set.
bool isSanitizerRuntimeName(const std::string &s) {
    static const char *const prefixes[] = {"__asan",   "__odr_asan",  "__ubsan",
                                           "__tsan",   "__lsan",      "__msan",
                                           "__hwasan", "__sanitizer", "__interceptor_"};
    for (const char *p : prefixes) {
        if (s.rfind(p, 0) == 0)
            return true;
    }
    return false;
}

bool isToolchainSymbol(const std::string &s) {
    return s == "_init" || s == "_fini" || s == "_edata" || s == "_end" || s == "__bss_start" ||
           isSanitizerRuntimeName(s);
}

bool isCIdentifier(const std::string &s) {
    if (s.empty() || isdigit(static_cast<unsigned char>(s[0])))
        return false;
    for (char c : s) {
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_')
            return false;
    }
    return true;
}

} // namespace

TEST(Exports, ListedOperationsResolveThroughDlopen) {
    void *lib = dlopen(PAVO_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    for (const std::string &name : listedExports()) {
        EXPECT_NE(dlsym(lib, name.c_str()), nullptr) << name << " is not exported";
    }
    dlclose(lib);
}

// The lists hold the operations outer libraries link against, whatever the
// build: a name only an instrumented build exports fails every other build.
TEST(Exports, ListsNameOnlyTheLibrarysOwnOperations) {
    std::vector<Listed> entries = listedEntries();
    ASSERT_FALSE(entries.empty());
    for (const Listed &l : entries) {
        EXPECT_FALSE(isSanitizerRuntimeName(l.name))
            << l.file << " lists the sanitizer runtime's " << l.name;
        EXPECT_TRUE(isCIdentifier(l.name)) << l.file << " lists " << l.name;
    }
}

TEST(Exports, NothingInternalIsExported) {
    std::set<std::string> syms = exportedSymbols(PAVO_LIBRARY_PATH);
    ASSERT_FALSE(syms.empty());
    std::vector<std::string> listed = listedExports();
    std::set<std::string> allowed(listed.begin(), listed.end());
    for (const std::string &s : syms) {
        if (isToolchainSymbol(s))
            continue;
        EXPECT_NE(s.rfind("_Z", 0), 0u) << "C++ symbol exported: " << s;
        bool internalHelper = s.size() > 2 && s.back() == 'I' && s.find('_') != std::string::npos &&
                              islower(static_cast<unsigned char>(s[s.size() - 2]));
        if (internalHelper)
            EXPECT_TRUE(allowed.count(s)) << "internal helper exported: " << s;
    }
}
