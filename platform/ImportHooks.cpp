/*
 * Captures output and redirects a loaded module's imports. Both capture classes hand a descriptor
 * to a Drainer, whose thread reads it and calls back until stopped, so teardown must join that
 * thread before closing the descriptor. Import interception walks the module's ELF dynamic section
 * for relocation slots bound to a routine name, records what each slot held and writes the hook
 * there. RestoreImport works from that record, and the module must still be loaded when it runs.
 */
#include "platform/ImportHooks.h"

#include <dlfcn.h>
#include <elf.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Exceptions.h"
#include "platform/Guards.h"
#include "platform/TextConvert.h"

namespace platform {

namespace {

constexpr size_t DrainChunk = 4096;

void CloseQuietly(int& fd) {
    if (fd >= 0) close(fd);
    fd = -1;
}

// A thread that passes everything readable on `source` to a callback until Stop, and then
// what is still buffered. A stop pipe wakes it: another copy of the writing end (a library
// may duplicate its descriptors) must not keep it waiting for an end of file.
class Drainer {
public:
    Drainer(int source, std::function<void(std::string_view)> onData)
        : fSource(source), fOnData(std::move(onData)) {
        int stop[2];
        if (pipe2(stop, O_CLOEXEC) != 0) RaiseLastOSError();
        fStopRead = stop[0];
        fStopWrite = stop[1];
        // Non-blocking, so that ReadAvailable can empty the source and return to poll; a blocking
        // read would wait for more data and not see the stop pipe.
        fcntl(fSource, F_SETFL, fcntl(fSource, F_GETFL) | O_NONBLOCK);
        fThread = std::thread([this] { Run(); });
    }
    ~Drainer() { Stop(); }
    Drainer(const Drainer&) = delete;
    Drainer& operator=(const Drainer&) = delete;

    void Stop() {
        if (!fThread.joinable()) return;
        const char wake = 0;
        while (write(fStopWrite, &wake, 1) < 0 && errno == EINTR) {
        }
        fThread.join();
        CloseQuietly(fStopRead);
        CloseQuietly(fStopWrite);
    }

private:
    // Answers false at the end of the data or an error.
    bool ReadAvailable() {
        char buffer[DrainChunk];
        for (;;) {
            const ssize_t count = read(fSource, buffer, sizeof buffer);
            if (count > 0) {
                fOnData(std::string_view(buffer, static_cast<size_t>(count)));
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            // An empty but still open source gives EAGAIN and answers true; a count of 0 is the
            // end of the data.
            return count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    void Run() {
        pollfd fds[2] = {{fSource, POLLIN, 0}, {fStopRead, POLLIN, 0}};
        for (;;) {
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // The stop pipe is looked at first, and one last read passes on what was written
            // before Stop.
            if (fds[1].revents != 0) {
                ReadAvailable();
                return;
            }
            if (fds[0].revents != 0 && !ReadAvailable()) return;
        }
    }

    int fSource;  // not owned
    std::function<void(std::string_view)> fOnData;
    int fStopRead = -1;
    int fStopWrite = -1;
    std::thread fThread;
};

// Splits at LF, drops a CR before it, and puts CR LF between lines but not after the last: a LF b
// CR LF becomes a CR LF b. Conversion waits for the joined bytes, so a UTF-8 character split
// between two reads is whole again.
String JoinLinesCrLf(const std::string& bytes) {
    std::string joined;
    size_t start = 0;
    while (start < bytes.size()) {
        size_t end = bytes.find('\n', start);
        if (end == std::string::npos) end = bytes.size();
        size_t lineEnd = end;
        if (lineEnd > start && bytes[lineEnd - 1] == '\r') --lineEnd;
        if (!joined.empty()) joined += "\r\n";
        joined.append(bytes, start, lineEnd - start);
        start = end + 1;
    }
    return Utf8ToUtf16(joined);
}

}  // namespace

// The drainer is declared after the mutex and the text, so it is destroyed, and its thread joined,
// before they go.
struct TOutputCapture::State {
    int savedOut = -1;
    int savedErr = -1;
    int pipeRead = -1;
    std::mutex textMutex;
    std::string text;
    std::unique_ptr<Drainer> drainer;
    bool finished = false;
};

TOutputCapture::TOutputCapture() : fState(std::make_unique<State>()) {
    State& s = *fState;
    ScopeExit undo([&] {
        CloseQuietly(s.pipeRead);
        CloseQuietly(s.savedOut);
        CloseQuietly(s.savedErr);
    });
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) RaiseLastOSError();
    s.pipeRead = ends[0];
    ScopeExit closeWrite([&] { close(ends[1]); });
    s.savedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
    s.savedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (s.savedOut < 0 || s.savedErr < 0) RaiseLastOSError();
    s.drainer = std::make_unique<Drainer>(s.pipeRead, [&s](std::string_view bytes) {
        std::lock_guard lock(s.textMutex);
        s.text.append(bytes);
    });
    // Text already buffered by stdio belongs to the old targets and must leave before the
    // descriptors change.
    fflush(stdout);
    fflush(stderr);
    if (dup2(ends[1], STDOUT_FILENO) < 0 || dup2(ends[1], STDERR_FILENO) < 0) {
        // The error number is saved first, since the calls below can overwrite it. The drainer is
        // stopped here because undo closes the pipe that its thread reads.
        const int error = errno;
        dup2(s.savedOut, STDOUT_FILENO);
        s.drainer.reset();
        RaiseLastOSError(error);
    }
    undo.Release();
}

TOutputCapture::~TOutputCapture() {
    Finish();
}

// A second call, such as the destructor's, skips the teardown and answers the same text.
String TOutputCapture::Finish() {
    State& s = *fState;
    if (!s.finished) {
        s.finished = true;
        // The order matters: buffered text is flushed into the pipe, the descriptors go back to
        // their old targets, and only then is the drainer stopped, which reads what is left.
        // Stopping it earlier could leave a writer blocked on a full pipe.
        fflush(stdout);
        fflush(stderr);
        dup2(s.savedOut, STDOUT_FILENO);
        dup2(s.savedErr, STDERR_FILENO);
        s.drainer.reset();
        CloseQuietly(s.savedOut);
        CloseQuietly(s.savedErr);
        CloseQuietly(s.pipeRead);
    }
    std::lock_guard lock(s.textMutex);
    return JoinLinesCrLf(s.text);
}

struct TFifoDrain::State {
    std::string folder;
    std::string path;
    int fifo = -1;
    std::unique_ptr<Drainer> drainer;
};

TFifoDrain::TFifoDrain(const std::string& fileName, std::function<void(std::string_view)> onWrite)
    : fState(std::make_unique<State>()) {
    State& s = *fState;
    std::string folderTemplate =
        (std::filesystem::temp_directory_path() / "qv-fifo-XXXXXX").string();
    // mkdtemp replaces the X characters in the string itself, so the folder name is read from it
    // afterwards.
    if (!mkdtemp(folderTemplate.data())) RaiseLastOSError();
    s.folder = folderTemplate;
    s.path = s.folder + "/" + fileName;
    // rmdir removes only an empty folder, so the FIFO is unlinked first.
    ScopeExit removeFolder([&] {
        CloseQuietly(s.fifo);
        unlink(s.path.c_str());
        rmdir(s.folder.c_str());
    });
    if (mkfifo(s.path.c_str(), S_IRUSR | S_IWUSR) != 0) RaiseLastOSError();
    // Opened for writing as well, so that opening it to write never blocks and a writer
    // closing it does not end the stream: the library may open and close it many times.
    s.fifo = open(s.path.c_str(), O_RDWR | O_CLOEXEC);
    if (s.fifo < 0) RaiseLastOSError();
    s.drainer = std::make_unique<Drainer>(s.fifo, std::move(onWrite));
    removeFolder.Release();
}

TFifoDrain::~TFifoDrain() {
    State& s = *fState;
    // Joins the thread first: it reads the FIFO and may run the callback until then, so whatever
    // the callback uses must outlive this object.
    s.drainer.reset();
    CloseQuietly(s.fifo);
    unlink(s.path.c_str());
    rmdir(s.folder.c_str());
}

const std::string& TFifoDrain::Path() const {
    return fState->path;
}

namespace {

#if defined(__x86_64__)
constexpr uint32_t JumpSlotRelocation = R_X86_64_JUMP_SLOT;
constexpr uint32_t GlobalDataRelocation = R_X86_64_GLOB_DAT;
#elif defined(__aarch64__)
constexpr uint32_t JumpSlotRelocation = R_AARCH64_JUMP_SLOT;
constexpr uint32_t GlobalDataRelocation = R_AARCH64_GLOB_DAT;
#else
#error "import slots are known for x86-64 and AArch64 only"
#endif

// The program headers of a loaded module, found by its load address.
struct ModuleHeaders {
    ElfW(Addr) base = 0;
    const ElfW(Phdr) * headers = nullptr;
    ElfW(Half) count = 0;
    bool found = false;
};

// Called by dl_iterate_phdr for each loaded module; a result of 1 ends the walk at the first one
// with the wanted load address.
int FindModuleHeaders(dl_phdr_info* info, size_t, void* data) {
    auto* module = static_cast<ModuleHeaders*>(data);
    if (info->dlpi_addr != module->base) return 0;
    module->headers = info->dlpi_phdr;
    module->count = info->dlpi_phnum;
    module->found = true;
    return 1;
}

// The slot of a relocation: the loader has already rebased the dynamic section's addresses
// on most targets, not on all.
template <class T>
T* DynamicAddress(ElfW(Addr) base, ElfW(Addr) value) {
    // With a base of 0x10000, a value of 0x10200 is taken as it is, and 0x200 becomes 0x10200.
    return reinterpret_cast<T*>(value >= base ? value : base + value);
}

// The relocation slots through which a module imports a routine, and the page range that the
// loader made read-only after relocating.
struct ImportSlots {
    std::vector<void**> slots;
    uintptr_t relroStart = 0;
    uintptr_t relroEnd = 0;
};

ImportSlots FindImportSlots(void* moduleHandle, const char* name) {
    ImportSlots found;
    link_map* map = nullptr;
    Assert(moduleHandle != nullptr && dlinfo(moduleHandle, RTLD_DI_LINKMAP, &map) == 0);
    ModuleHeaders module;
    module.base = map->l_addr;
    dl_iterate_phdr(FindModuleHeaders, &module);
    Assert(module.found);
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const ElfW(Dyn)* dynamic = nullptr;
    for (ElfW(Half) i = 0; i < module.count; ++i) {
        const ElfW(Phdr)& header = module.headers[i];
        if (header.p_type == PT_DYNAMIC)
            dynamic = reinterpret_cast<const ElfW(Dyn)*>(module.base + header.p_vaddr);
        if (header.p_type == PT_GNU_RELRO) {
            // Both ends are rounded down to a page: with 4096-byte pages and a base of 0, an
            // address of 0x3D90 and a size of 0x300 give 0x3000 to 0x4000. The tail past the last
            // whole page shares its page with writable data and is left out.
            found.relroStart = (module.base + header.p_vaddr) & ~(pageSize - 1);
            found.relroEnd = (module.base + header.p_vaddr + header.p_memsz) & ~(pageSize - 1);
        }
    }
    if (!dynamic) return found;
    ElfW(Addr) symbols = 0, strings = 0, pltRelocations = 0, relocations = 0;
    size_t pltSize = 0, relocationSize = 0;
    for (const ElfW(Dyn)* entry = dynamic; entry->d_tag != DT_NULL; ++entry) {
        switch (entry->d_tag) {
            case DT_SYMTAB:
                symbols = entry->d_un.d_ptr;
                break;
            case DT_STRTAB:
                strings = entry->d_un.d_ptr;
                break;
            case DT_JMPREL:
                pltRelocations = entry->d_un.d_ptr;
                break;
            case DT_PLTRELSZ:
                pltSize = entry->d_un.d_val;
                break;
            case DT_RELA:
                relocations = entry->d_un.d_ptr;
                break;
            case DT_RELASZ:
                relocationSize = entry->d_un.d_val;
                break;
            default:
                break;
        }
    }
    if (!symbols || !strings) return found;
    const auto* symbolTable = DynamicAddress<const ElfW(Sym)>(module.base, symbols);
    const auto* stringTable = DynamicAddress<const char>(module.base, strings);
    auto scan = [&](ElfW(Addr) table, size_t size) {
        if (!table) return;
        const auto* entries = DynamicAddress<const ElfW(Rela)>(module.base, table);
        for (size_t i = 0; i < size / sizeof(ElfW(Rela)); ++i) {
            const uint32_t type = ELF64_R_TYPE(entries[i].r_info);
            // Calls through the procedure linkage table use a jump slot, while taking the
            // routine's address uses a global data slot; a module may have both, so both tables
            // are scanned.
            if (type != JumpSlotRelocation && type != GlobalDataRelocation) continue;
            const ElfW(Sym)& symbol = symbolTable[ELF64_R_SYM(entries[i].r_info)];
            if (std::strcmp(stringTable + symbol.st_name, name) != 0) continue;
            found.slots.push_back(reinterpret_cast<void**>(module.base + entries[i].r_offset));
        }
    };
    scan(pltRelocations, pltSize);
    scan(relocations, relocationSize);
    return found;
}

void WriteSlot(void** slot, void* value, const ImportSlots& within) {
    const uintptr_t pageSize = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // mprotect needs a page-aligned address, so the slot's own is rounded down: 0x3FD8 gives
    // 0x3000 with 4096-byte pages.
    void* page = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(slot) & ~(pageSize - 1));
    if (mprotect(page, pageSize, PROT_READ | PROT_WRITE) != 0) RaiseLastOSError();
    *slot = value;
    const auto address = reinterpret_cast<uintptr_t>(page);
    // Pages past the read-only range were writable before and stay so.
    if (address >= within.relroStart && address < within.relroEnd)
        mprotect(page, pageSize, PROT_READ);
}

}  // namespace

std::vector<TImportSlot> InterceptImport(void* moduleHandle, const char* routineName, void* hook) {
    const ImportSlots found = FindImportSlots(moduleHandle, routineName);
    std::vector<TImportSlot> replaced;
    for (void** slot : found.slots) {
        // A slot that already holds the hook is passed over, so the hook is never recorded as its
        // own original, and a second call with the same hook answers an empty list.
        if (*slot == hook) continue;
        replaced.push_back({slot, *slot, hook, found.relroStart, found.relroEnd});
        WriteSlot(slot, hook, found);
    }
    return replaced;
}

void RestoreImport(const std::vector<TImportSlot>& replaced) {
    for (const TImportSlot& entry : replaced) {
        // Something else may have written the slot since, the loader's lazy binding for instance,
        // and that newer value stays.
        if (*entry.slot != entry.hook) continue;
        ImportSlots range;
        range.relroStart = entry.relroStart;
        range.relroEnd = entry.relroEnd;
        WriteSlot(entry.slot, entry.original, range);
    }
}

// The status is dropped. The exception unwinds through the library's own frames, which needs
// unwind information in them; with no handler further up, the process terminates.
void RaiseInsteadOfExit(int) {
    throw Exception(String());
}

}  // namespace platform
