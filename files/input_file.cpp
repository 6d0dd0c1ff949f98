#include "files/input_file.hpp"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <limits>
#include <mutex>
#include <utility>

// Header-only, so that every build hashes names alike.
#define XXH_INLINE_ALL
#include <xxhash.h>

#include "base/failure.hpp"
#include "files/data_locks.hpp"
#include "system/names.hpp"

namespace gfx2bmp {

std::optional<InputFile> InputFile::open(const std::string& name, std::string& error, Access access) {
    std::optional<platform::Input> input = platform::open_input(name, error);
    if (!input) return std::nullopt;
    return InputFile(*input, name, access);
}

namespace {

std::string lower_case(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A file whose name differs from `path` in letter case only, in the same
// folder: the likely meaning of a name that is not found where names are
// case-sensitive.
std::optional<std::string> case_twin(const std::string& path) {
    namespace fs = std::filesystem;
    const fs::path given(path);
    const std::string name = given.filename().string();
    if (name.empty()) return std::nullopt;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(given.has_parent_path() ? given.parent_path() : ".", error)) {
        const std::string candidate = entry.path().filename().string();
        if (candidate != name && lower_case(candidate) == lower_case(name)) {
            return path.substr(0, path.size() - name.size()) + candidate;
        }
    }
    return std::nullopt;
}

// Whether a name of plain bytes that is not found exists in the UTF-8
// spelling of its Shift-JIS: a game's files unpacked onto a UTF-8 file
// system, named by a Shift-JIS list. The folder in front may be UTF-8 already
// (a prefix typed on the command line).
bool exists_in_utf8(const std::string& path) {
    if (!names::beyond_ascii(path)) return false;
    const std::size_t slash = path.find_last_of('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    for (const std::string& utf8 : {names::to_utf8(path), path.substr(0, base) + names::to_utf8(path.substr(base))})
        if (utf8 != path && platform::identity_of(utf8)) return true;
    return false;
}

}  // namespace

namespace {

std::uint64_t lower_case_hash(const std::string& name) {
    const std::string lower = lower_case(name);
    return XXH3_64bits(lower.data(), lower.size());
}

}  // namespace

std::string FolderNames::listed(const std::string& path) {
    namespace fs = std::filesystem;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (folder_ != folder) {
        folder_ = folder;
        names_.clear();
        by_name_.clear();
        by_lower_case_.clear();
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            // Beyond what an offset holds, names are not known: no hint.
            if (names_.size() + name.size() + 1 > std::numeric_limits<std::uint32_t>::max()) break;
            const auto at = static_cast<std::uint32_t>(names_.size());
            names_.append(name).push_back('\0');
            by_name_.push_back(at);
        }
        std::sort(by_name_.begin(), by_name_.end(),
                  [&](std::uint32_t a, std::uint32_t b) { return name_at(a) < name_at(b); });
    }
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool FolderNames::exists(const std::string& path) {
    if (names::as_text()) return platform::identity_of(path).has_value();
    const std::string name = listed(path);
    const auto at = std::lower_bound(by_name_.begin(), by_name_.end(), name,
                                     [&](std::uint32_t a, const std::string& n) { return name_at(a) < n; });
    return at != by_name_.end() && name_at(*at) == name;
}

bool FolderNames::may_hold_ending(const std::string& path, const std::string& ending) {
    if (names::as_text()) return true;
    namespace fs = std::filesystem;
    const std::size_t slash = path.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    if (endings_folder_ != folder) {
        // More endings than this are not worth keeping: every ending may be there.
        constexpr std::size_t kept_endings = 256;
        endings_folder_ = folder;
        endings_.clear();
        many_endings_ = false;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            const std::size_t dot = name.rfind('.');
            if (dot == std::string::npos) continue;
            const std::string_view found = std::string_view(name).substr(dot);
            if (std::find(endings_.begin(), endings_.end(), found) != endings_.end()) continue;
            if (endings_.size() == kept_endings) {
                many_endings_ = true;
                endings_.clear();
                break;
            }
            endings_.emplace_back(found);
        }
    }
    // A name ends with `ending` (a dot and what follows) exactly where its
    // part from its last dot on is `ending`.
    const std::size_t dot = ending.rfind('.');
    if (dot != 0) return true;
    return many_endings_ || std::find(endings_.begin(), endings_.end(), ending) != endings_.end();
}

std::optional<std::string> FolderNames::in_other_case(const std::string& path) {
    if (names::as_text()) return std::nullopt;
    const std::string name = listed(path);
    if (name.empty() || exists(path)) return std::nullopt;
    // Made when first needed: most runs find every name they look for.
    if (by_lower_case_.empty()) {
        for (std::size_t at = 0; at < names_.size(); at += name_at(static_cast<std::uint32_t>(at)).size() + 1) {
            const std::string other(name_at(static_cast<std::uint32_t>(at)));
            by_lower_case_.emplace_back(lower_case_hash(other), static_cast<std::uint32_t>(at));
        }
        std::sort(by_lower_case_.begin(), by_lower_case_.end());
    }
    // The first listed of the names that are this one in lower case.
    const std::string lower = lower_case(name);
    const std::uint64_t hash = lower_case_hash(name);
    for (auto at = std::lower_bound(by_lower_case_.begin(), by_lower_case_.end(), std::pair{hash, std::uint32_t{0}});
         at != by_lower_case_.end() && at->first == hash; ++at) {
        const std::string other(name_at(at->second));
        if (lower_case(other) == lower) return path.substr(0, path.size() - name.size()) + other;
    }
    return std::nullopt;
}

InputFile InputFile::open_or_stop(const std::string& name, std::string failure_line, Access access) {
    std::string error;
    std::optional<InputFile> file = open(name, error, access);
    if (!file) {
        std::string why = name + ": cannot open: " + error;
        // Where names are text (Windows, --names), they are the file
        // system's already; the hints concern names of plain bytes.
        if (!names::as_text() && !platform::identity_of(name)) {
            if (const std::optional<std::string> twin = case_twin(name)) {
                why += "; " + *twin + " exists: names are case-sensitive here";
            } else if (exists_in_utf8(name)) {
                why += "; its Shift-JIS name exists here in UTF-8: give --names=cp932 (before the type)";
            }
        }
        throw Failure{std::move(failure_line), std::move(why), 1};
    }
    return std::move(*file);
}

namespace {

// A data file opened again during the run is the one locked, of the size it
// had: only another program, which takes no lock, can have changed it.
void check_locked(const InputFile& file) {
    const DataLocks* locks = DataLocks::active();
    const platform::Lock* lock = locks != nullptr ? locks->held(file.identity()) : nullptr;
    if (lock != nullptr && lock->size != file.size())
        fail(file.name() + ": cut short or changed by another program during this run");
    platform::test_point("data-opened");
}

}  // namespace

std::optional<InputFile> InputFile::open_data(const std::string& name, std::string& error) {
    if (DataLocks* locks = DataLocks::active()) locks->lock(name);
    std::optional<InputFile> file = open(name, error);
    if (file) check_locked(*file);
    return file;
}

InputFile InputFile::open_data_or_stop(const std::string& name, std::string failure_line) {
    if (DataLocks* locks = DataLocks::active()) locks->lock(name);
    InputFile file = open_or_stop(name, std::move(failure_line));
    check_locked(file);
    return file;
}

struct InputFile::Source {
    Source(platform::Input in, Access access, const std::string& name)
        : input(in), map(access == Access::map ? platform::map_input(input) : nullptr) {
        platform::watch_map(map, input.size, name);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source() { close(); }

    bool close() {
        const std::lock_guard<std::mutex> lock(closing);
        platform::unwatch_map(map);
        platform::unmap_input(map, input.size);
        map = nullptr;
        return platform::close_input(input);
    }
    // A mapped file is read through its map alone: the handle can go while
    // shares still read (a run that keeps many pictures in flight would
    // otherwise hold a handle for each of their files).
    // Shares on two threads may let go at once: the handle is closed once,
    // never after its number went to another file.
    bool close_handle() {
        const std::lock_guard<std::mutex> lock(closing);
        return map == nullptr || platform::close_input(input);
    }

    platform::Input input;
    const std::uint8_t* map;
    std::mutex closing;
};

InputFile::InputFile(platform::Input input, std::string name, Access access)
    : source_(std::make_shared<Source>(input, access, name)),
      input_(input),
      name_(std::move(name)),
      map_(source_->map),
      forward_(access == Access::forward) {}

InputFile::InputFile(InputFile&& other) noexcept
    : source_(std::move(other.source_)),
      input_(std::exchange(other.input_, platform::Input{})),
      name_(std::move(other.name_)),
      map_(std::exchange(other.map_, nullptr)),
      short_read_(other.short_read_),
      cache_(std::move(other.cache_)),
      forward_(other.forward_),
      next_victim_(other.next_victim_) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
    if (this != &other) {
        close();
        source_ = std::move(other.source_);
        input_ = std::exchange(other.input_, platform::Input{});
        name_ = std::move(other.name_);
        map_ = std::exchange(other.map_, nullptr);
        short_read_ = other.short_read_;
        cache_ = std::move(other.cache_);
        forward_ = other.forward_;
        next_victim_ = other.next_victim_;
    }
    return *this;
}

InputFile::~InputFile() { close(); }

InputFile InputFile::share() const {
    InputFile s;
    s.source_ = source_;
    s.input_ = input_;
    s.name_ = name_;
    s.map_ = map_;
    return s;
}

bool InputFile::close() {
    map_ = nullptr;
    input_.handle = -1;
    const std::shared_ptr<Source> source = std::move(source_);
    if (source == nullptr) return true;
    if (source.use_count() == 1) return source->close();
    // Shares still read it: a mapped file lets go of its handle now; one read
    // through the handle keeps it until the last share closes, and a
    // read-only handle's close, whenever it comes, cannot change a byte.
    return source->close_handle();
}

bool InputFile::take_short_read() { return std::exchange(short_read_, false); }

const InputFile::Block& InputFile::block(std::uint64_t index) {
    for (const Block& b : cache_)
        if (b.index == index) return b;
    Block& b = cache_[next_victim_];
    next_victim_ = (next_victim_ + 1) % block_count;
    // No more than the file held when it was opened: a short file has a short block.
    const std::uint64_t at = index * block_size;
    const std::size_t wanted =
        at >= size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(block_size, size() - at));
    b.bytes.resize(wanted);
    b.bytes.resize(platform::read_at(input_, at, b.bytes.data(), wanted));
    b.index = index;
    return b;
}

void InputFile::read(std::uint64_t offset, std::uint8_t* into, std::size_t count) {
    const std::uint64_t end = offset + count;
    const std::size_t inside =
        offset >= size() ? 0 : static_cast<std::size_t>(std::min<std::uint64_t>(end, size()) - offset);
    std::size_t done = 0;
    if (inside > 0 && map_ != nullptr) {
        std::memcpy(into, map_ + offset, inside);
        done = inside;
    } else if (forward_) {
        // Short where the file shrank while open.
        done = inside > 0 ? platform::read_at(input_, offset, into, inside) : 0;
    } else {
        while (done < inside) {
            const std::uint64_t at = offset + done;
            const Block& b = block(at / block_size);
            const std::size_t from = static_cast<std::size_t>(at % block_size);
            if (from >= b.bytes.size()) break;  // the file shrank while open
            const std::size_t n = std::min(inside - done, b.bytes.size() - from);
            std::memcpy(into + done, b.bytes.data() + from, n);
            done += n;
        }
    }
    if (done < count) {
        std::memset(into + done, 0, count - done);
        short_read_ = true;
    }
}

std::span<const std::uint8_t> InputFile::whole(std::vector<std::uint8_t>& scratch) {
    if (map_ != nullptr) return {map_, static_cast<std::size_t>(size())};
    scratch.resize(static_cast<std::size_t>(size()));
    // One read straight into place: a file read whole gains nothing from the
    // block cache.
    scratch.resize(platform::read_at(input_, 0, scratch.data(), scratch.size()));
    if (scratch.size() < size()) short_read_ = true;
    return scratch;
}

const std::uint8_t* InputFile::fetch_slow(std::uint64_t offset, std::size_t count, std::uint8_t* scratch) {
    if (map_ == nullptr && !forward_ && offset + count <= size()) {
        const std::size_t from = static_cast<std::size_t>(offset % block_size);
        if (from + count <= block_size) {
            const Block& b = block(offset / block_size);
            if (from + count <= b.bytes.size()) return b.bytes.data() + from;
        }
    }
    read(offset, scratch, count);
    return scratch;
}

void InputStream::refill() {
    start_ = position_;
    filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), file_.size() - position_));
    file_.read(start_, buffer_.data(), filled_);
}

}  // namespace gfx2bmp
