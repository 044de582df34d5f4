#include "tests/support/faults/PowerLossVfs.h"

#include <sqlite3.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/faults/WrappingVfs.h"
#include "tests/support/fixtures/TestSupport.h"
#include "tests/support/platform/TestPlatform.h"

namespace vaultry::test {

namespace {

// A torn write damages at most the last sector it covered; the engine's file system reports
// powersafe overwrite, so nothing outside the written range changes.
constexpr int64_t kSectorBytes = 512;

// One write or truncation that no sync has covered yet.
struct Change {
    bool truncate = false;
    int64_t offset = 0;  // the new size for a truncation
    std::string bytes;
};

// One file's content as the disk holds it: what the last sync made durable, and what is on
// its way. A name can point to a new file while the old one still lasts after a reboot.
struct Inode {
    os::FileId id;
    std::string durable;
    std::vector<Change> pending;
};
using InodePtr = std::shared_ptr<Inode>;

struct Model {
    std::mutex mutex;
    bool recording = false;
    bool cut = false;
    int64_t operations = 0;
    int64_t cutAt = 0;
    // Name -> file, as the running system sees it and as a reboot would find it.
    std::map<std::string, InodePtr> current;
    std::map<std::string, InodePtr> durable;
};

Model& TheModel() {
    static Model model;
    return model;
}

void Apply(std::string& image, const Change& change) {
    if (change.truncate) {
        image.resize(static_cast<std::size_t>(change.offset));
        return;
    }
    const auto offset = static_cast<std::size_t>(change.offset);
    if (image.size() < offset + change.bytes.size()) {
        image.resize(offset + change.bytes.size());
    }
    std::memcpy(&image[offset], change.bytes.data(), change.bytes.size());
}

// The write with its last sector torn: a random number of its new bytes arrived, and the rest
// of that sector holds what was there before or noise.
void ApplyTorn(std::string& image, const Change& change, std::mt19937& random) {
    const int64_t end = change.offset + static_cast<int64_t>(change.bytes.size());
    const int64_t tornFrom = std::max(change.offset, (end - 1) / kSectorBytes * kSectorBytes);
    const std::string before = image;
    Apply(image, change);
    const auto arrived = static_cast<int64_t>(random() % static_cast<uint32_t>(end - tornFrom + 1));
    const bool noise = random() % 2 == 0;
    for (int64_t at = tornFrom + arrived; at < end; ++at) {
        const auto index = static_cast<std::size_t>(at);
        image[index] = noise                   ? static_cast<char>(random())
                       : index < before.size() ? before[index]
                                               : '\0';
    }
}

std::string Rebuild(const Inode& inode, Loss loss, std::mt19937& random) {
    std::string image = inode.durable;
    if (loss == Loss::DropUnsynced) {
        return image;
    }
    std::size_t lastWrite = inode.pending.size();
    for (std::size_t i = 0; i < inode.pending.size(); ++i) {
        if (!inode.pending[i].truncate) {
            lastWrite = i;
        }
    }
    for (std::size_t i = 0; i < inode.pending.size(); ++i) {
        if (random() % 2 == 0) {
            continue;
        }
        if (i == lastWrite) {
            ApplyTorn(image, inode.pending[i], random);
        } else {
            Apply(image, inode.pending[i]);
        }
    }
    return image;
}

std::string Directory(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

// A synced directory keeps its names as they stand now. REQUIRES: the model's mutex held.
void SyncDirectory(Model& model, const std::string& directory) {
    for (const auto& [name, inode] : model.current) {
        if (Directory(name) == directory) {
            model.durable[name] = inode;
        }
    }
    for (auto it = model.durable.begin(); it != model.durable.end();) {
        if (Directory(it->first) == directory && model.current.count(it->first) == 0) {
            it = model.durable.erase(it);
        } else {
            ++it;
        }
    }
}

// Counts one operation that changes a file; true when the power is off for it.
bool PowerFailsFor() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (!model.recording) {
        return false;
    }
    if (!model.cut && ++model.operations == model.cutAt) {
        model.cut = true;
    }
    return model.cut;
}

bool PowerIsOff() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.recording && model.cut;
}

// What the wrapper knows of an open file; absent for files it does not record.
struct Tracked {
    std::string name;
    InodePtr inode;
    // The engine's file system syncs the directory at the first sync of a journal it created.
    bool syncDirectory = false;
};

struct LossFile : vfs::WrappedFile {
    std::unique_ptr<Tracked> tracked;
};

constexpr std::size_t kRealOffset = (sizeof(LossFile) + 15) / 16 * 16;

sqlite3_vfs g_vfs;
vfs::FileMethods g_methods;

LossFile& File(sqlite3_file* file) {
    return *reinterpret_cast<LossFile*>(file);
}
sqlite3_file* Real(sqlite3_file* file) {
    return File(file).real;
}

void Record(sqlite3_file* file, Change change) {
    Tracked* tracked = File(file).tracked.get();
    if (tracked == nullptr) {
        return;
    }
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    tracked->inode->pending.push_back(std::move(change));
}

int Close(sqlite3_file* file) {
    sqlite3_file* real = Real(file);
    const int result = real->pMethods != nullptr ? real->pMethods->xClose(real) : SQLITE_OK;
    File(file).~LossFile();
    file->pMethods = nullptr;
    return result;
}

int Read(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (PowerIsOff()) {
        return SQLITE_IOERR_READ;
    }
    return Real(file)->pMethods->xRead(Real(file), buffer, amount, offset);
}

int Write(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (PowerFailsFor()) {
        return SQLITE_IOERR_WRITE;
    }
    const int result = Real(file)->pMethods->xWrite(Real(file), buffer, amount, offset);
    if (result == SQLITE_OK) {
        Record(file, Change{false, offset,
                            std::string(static_cast<const char*>(buffer),
                                        static_cast<std::size_t>(amount))});
    }
    return result;
}

int Truncate(sqlite3_file* file, sqlite3_int64 size) {
    if (PowerFailsFor()) {
        return SQLITE_IOERR_TRUNCATE;
    }
    const int result = Real(file)->pMethods->xTruncate(Real(file), size);
    if (result == SQLITE_OK) {
        Record(file, Change{true, size, std::string()});
    }
    return result;
}

int Sync(sqlite3_file* file, int flags) {
    if (PowerFailsFor()) {
        return SQLITE_IOERR_FSYNC;
    }
    Tracked* tracked = File(file).tracked.get();
    if (tracked == nullptr) {
        return Real(file)->pMethods->xSync(Real(file), flags);
    }
    // The model is the disk of this test: what a real sync would add is time.
    const int result = SQLITE_OK;
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    for (const Change& change : tracked->inode->pending) {
        Apply(tracked->inode->durable, change);
    }
    tracked->inode->pending.clear();
    if (tracked->syncDirectory) {
        SyncDirectory(model, Directory(tracked->name));
        tracked->syncDirectory = false;
    }
    return result;
}

// Starts recording the file just opened under name. REQUIRES: the model's mutex held.
std::unique_ptr<Tracked> Track(Model& model, const char* name, bool existed, int flags) {
    os::FileId id;
    if (!os::IdentifyFile(name, id)) {
        return nullptr;
    }
    auto tracked = std::make_unique<Tracked>();
    tracked->name = name;
    const auto found = model.current.find(name);
    // A file the open created is new even when it reuses the number of one removed before.
    if (found != model.current.end() && existed && found->second->id == id) {
        tracked->inode = found->second;
    } else {
        if (found != model.current.end()) {
            // Removed or replaced outside the engine since the wrapper last met it. The old
            // name lasts through a power failure until the directory is synced, as for a
            // removal by the engine.
            model.current.erase(found);
        }
        tracked->inode = std::make_shared<Inode>();
        tracked->inode->id = id;
        if (existed) {
            tracked->inode->durable = ReadFile(name);
            model.durable[name] = tracked->inode;
        }
        model.current[name] = tracked->inode;
    }
    const int type =
        flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL);
    tracked->syncDirectory = (flags & SQLITE_OPEN_CREATE) != 0 && type != 0;
    return tracked;
}

int Open(sqlite3_vfs* self, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* wrapper = new (file) LossFile{};
    wrapper->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    wrapper->real->pMethods = nullptr;
    const auto fail = [&](int code) {
        wrapper->~LossFile();
        file->pMethods = nullptr;
        return code;
    };
    if (PowerIsOff()) {
        return fail(SQLITE_CANTOPEN);
    }
    os::FileId unused;
    const bool existed = name != nullptr && os::IdentifyFile(name, unused);
    const int result =
        vfs::Real(self)->xOpen(vfs::Real(self), name, wrapper->real, flags, outFlags);
    if (wrapper->real->pMethods == nullptr) {
        return fail(result);
    }
    Model& model = TheModel();
    {
        std::lock_guard<std::mutex> lock(model.mutex);
        if (model.recording && name != nullptr && result == SQLITE_OK) {
            wrapper->tracked = Track(model, name, existed, flags);
        }
    }
    wrapper->base.pMethods = vfs::MethodsFor(g_methods, wrapper->real);
    return result;
}

int Delete(sqlite3_vfs* self, const char* name, int syncDir) {
    if (PowerFailsFor()) {
        return SQLITE_IOERR_DELETE;
    }
    // The directory's durability is the model's, as a file's is (see Sync).
    const int result = vfs::Real(self)->xDelete(vfs::Real(self), name, 0);
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    if (result == SQLITE_OK && model.recording) {
        model.current.erase(name);
        if (syncDir != 0) {
            SyncDirectory(model, Directory(name));
        }
    }
    return result;
}

}  // namespace

void PowerLossVfs::Install() {
    static std::once_flag once;
    std::call_once(once, [] {
        vfs::PassThrough(g_methods);
        for (int version = 1; version <= 3; ++version) {
            sqlite3_io_methods& m = g_methods[version];
            m.xClose = Close;
            m.xRead = Read;
            m.xWrite = Write;
            m.xTruncate = Truncate;
            m.xSync = Sync;
        }
        vfs::PassThrough(g_vfs, sqlite3_vfs_find(nullptr), "vaultry-power-loss",
                         static_cast<int>(kRealOffset));
        g_vfs.xOpen = Open;
        g_vfs.xDelete = Delete;
        sqlite3_vfs_register(&g_vfs, 1);
    });
}

void PowerLossVfs::Arm(int64_t cutAt) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    model.current.clear();
    model.durable.clear();
    model.operations = 0;
    model.cutAt = cutAt;
    model.cut = false;
    model.recording = true;
}

int64_t PowerLossVfs::Operations() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.operations;
}

bool PowerLossVfs::IsCut() {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    return model.cut;
}

void PowerLossVfs::LosePower(Loss loss, uint32_t seed) {
    Model& model = TheModel();
    std::lock_guard<std::mutex> lock(model.mutex);
    model.recording = false;
    std::mt19937 random(seed);
    std::map<std::string, bool> names;
    for (const auto* side : {&model.current, &model.durable}) {
        for (const auto& item : *side) {
            names[item.first] = true;
        }
    }
    for (const auto& item : names) {
        const std::string& name = item.first;
        os::FileId id;
        const bool present = os::IdentifyFile(name, id);
        const auto current = model.current.find(name);
        // A file put at the name outside the engine is left as it is; a name removed outside
        // it comes back like any removal whose directory was not synced.
        const bool putOutside =
            present && (current == model.current.end() || !(current->second->id == id));
        if (putOutside) {
            continue;
        }
        const auto durable = model.durable.find(name);
        if (durable == model.durable.end()) {
            std::error_code ignored;
            std::filesystem::remove(os::PathOf(name), ignored);
        } else {
            WriteFile(name, Rebuild(*durable->second, loss, random));
        }
    }
    model.current.clear();
    model.durable.clear();
}

}  // namespace vaultry::test
