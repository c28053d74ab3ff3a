// kelpack create, stage 3: packing the groups of the plan on several
// threads. Each group is packed by one ArchiveWriter of its own thread into a
// temporary "spill" file beside the output, or by the main thread straight
// into the archive when it is the group due next; the main thread joins the
// groups in order. A group's LZ stream may start with the end of the group
// before it (a forecast, checked when the group is joined), so that the
// archive is the same for any number of threads.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <thread>

#include "file_extras.h"
#include "kelpack_stages.h"

#if defined(_WIN32)
#include <process.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

void GroupLog::Warn(const fs::path& path, const std::string& what, bool skipped) {
  messages += "kelpack: " + ShownPath(path) + ": " + what + (skipped ? " (skipped)\n" : "\n");
  if (exitCode == ExitSuccess) exitCode = ExitWarning;
}

namespace {

int64_t Tell64(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

// A temporary file beside the output that disappears when it is closed (or
// the process ends).
std::FILE* OpenSpillFile(const fs::path& output, size_t group) {
  fs::path name = output;
#if defined(_WIN32)
  name += ".kelpack-g" + std::to_string(group) + "-" + std::to_string(_getpid());
  return _wfopen(name.wstring().c_str(), L"w+bTD");
#else
  name += ".kelpack-g" + std::to_string(group) + "-" + std::to_string(getpid());
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  unlink(name.c_str());
  std::FILE* f = fdopen(fd, "w+b");
  if (f == nullptr) close(fd);
  return f;
#endif
}

bool CopySpill(std::FILE* spill, int64_t length, std::FILE* out) {
  if (spill == nullptr || std::fflush(spill) != 0) return false;
  std::rewind(spill);
  std::vector<char> buffer(1 << 20);
  while (length > 0) {
    const size_t want = static_cast<size_t>(std::min<int64_t>(length, static_cast<int64_t>(buffer.size())));
    if (std::fread(buffer.data(), 1, want, spill) != want) return false;
    if (std::fwrite(buffer.data(), 1, want, out) != want) return false;
    length -= static_cast<int64_t>(want);
  }
  return true;
}


// The security data and alternate streams of an entry just written, as
// service headers after it. Unreadable ones are reported and skipped; false
// only when writing failed.
bool StoreFileExtras(ArchiveWriter& writer, const Input& input, const CreateOptions& options,
                     GroupLog& collector) {
  std::string error;
  if (options.storeSecurity) {
    std::vector<uint8_t> descriptor;
    if (!ReadSecurityDescriptor(input.source, descriptor, error)) {
      collector.Warn(input.source, error);
    } else if (!writer.AddService("ACL", {}, descriptor)) {
      return false;
    }
  }
  if (options.storeStreams) {
    std::vector<AlternateStream> streams;
    if (!ReadAlternateStreams(input.source, streams, error)) collector.Warn(input.source, error);
    for (const AlternateStream& stream : streams) {
      std::vector<uint8_t> name;
      for (char16_t unit : stream.name) {
        name.push_back(static_cast<uint8_t>(unit));
        name.push_back(static_cast<uint8_t>(unit >> 8));
      }
      if (!writer.AddService("STM", name, stream.data)) return false;
    }
  }
  return true;
}

}  // namespace

std::string PackGroups(const PackJob& job, ArchiveWriter& writer, std::FILE* out, Progress& progress,
                       int& exitCode) {
  const CreateOptions& options = *job.options;
  const std::vector<Input>& inputs = *job.inputs;
  const std::vector<Group>& groups = job.groups;
  const fs::path& output = job.output;
  const auto& setUp = job.setUp;
  const auto entryFor = [&](const Input& input) {
    WriterEntry entry;
    entry.storeIncompressible = !options.solid || !input.hasCopy;
    entry.wideName = IsPlainName(input.stored) ? u"" : input.stored;
    entry.name = NarrowName(input.stored);
    entry.isDirectory = input.isDirectory;
    entry.size = input.size;
    DescribeInput(input, options, entry);
    return entry;
  };

  // Packs one group with `w` into its current output, its LZ stream started
  // with `prime` when that is not empty (ArchiveWriter::PrimeGroup); true
  // when it was. Progress goes to `shown`.
  const auto packGroup = [&](ArchiveWriter& w, const Group& group, GroupLog& log,
                             const std::vector<uint8_t>& prime, Progress& shown) {
    w.StartGroup();
    const bool primed = !prime.empty() && w.PrimeGroup(prime);
    const size_t end = group.first + group.count;
    for (size_t k = group.first; k < end; ++k) {
      const Input& input = inputs[k];
      const WriterEntry entry = entryFor(input);
      std::unique_ptr<FileSource> source;
      EntryProgress entryProgress{&shown};
      if (!input.isDirectory) {
        errno = 0;
        source = std::make_unique<FileSource>(input.source, input.size);
        if (!source->ok()) {
          log.Warn(input.source, "cannot open: " + LastSystemError());
          shown.Add(input.size);
          continue;
        }
      }
      if (!w.AddEntry(entry, source.get(), OnEntryProgress, &entryProgress)) {
        if (!w.sourceFailed) {
          log.fatal = w.errorText;
          return primed;
        }
        log.Warn(input.source, w.errorText);
      } else {
        if (source != nullptr && source->grew) {
          log.Warn(input.source,
                   "file changed as we read it: grew past the " + std::to_string(input.size) +
                       " bytes it had when listed, which were stored",
                   false);
        }
        w.serviceTime = entry.mtime;
        if (!StoreFileExtras(w, input, options, log)) {
          log.fatal = w.errorText;
          return primed;
        }
      }
      if (input.size > entryProgress.reported) shown.Add(input.size - entryProgress.reported);
    }
    return primed;
  };

  // A group's LZ stream starts with the end of the group before it where
  // that end can be foreseen: `w` forecasts it from the files of group g - 1
  // (TailForecast) before packing group g, possibly while group g - 1 is
  // still being packed elsewhere. Group g is primed when the forecast equals
  // the tail that group g - 1's packing really left, and unprimed otherwise;
  // a group packed primed ahead of time is packed again when they turn out
  // to differ. So the archive depends only on the inputs, never on the
  // threads. Empty: no forecast.
  const auto forecastTail = [&](const ArchiveWriter& w, size_t g) -> std::vector<uint8_t> {
    if (!options.solid || options.level == 0 || g == 0) return {};
    const Group& before = groups[g - 1];
    TailForecast forecast(w);
    for (size_t k = before.first + before.count; k-- > before.first && !forecast.Complete();) {
      const Input& input = inputs[k];
      if (input.isDirectory) continue;
      FileSource source(input.source, input.size);
      if (!source.ok()) continue;  // left out of the group too
      if (!forecast.AddBefore(entryFor(input), &source)) return {};
    }
    return forecast.Tail();
  };

  // Groups go into the archive in order. The main thread packs the group
  // that is due straight into the archive when nobody has taken it yet;
  // every other group is packed (by a helper thread, or by the main thread
  // while the due group is still being packed elsewhere) into a temporary
  // file beside the output, which the main thread copies in when its turn
  // comes. Only groups less than Window groups ahead of the due one are
  // started, so the temporary space is bounded by the group size and the
  // thread count, never by the input.
  unsigned threads = options.threads > 0 ? static_cast<unsigned>(options.threads)
                                         : std::max(1u, std::thread::hardware_concurrency());
  threads = static_cast<unsigned>(std::min<size_t>(threads, std::max<size_t>(groups.size(), 1)));
  const size_t window = 2 * static_cast<size_t>(threads);
  enum class State { Waiting, Running, Done };
  struct Slot {
    State state = State::Waiting;
    std::FILE* spill = nullptr;
    int64_t length = 0;
    GroupLog log;
    std::vector<uint8_t> forecast;  // of the group before, this one primed with it
    bool primed = false;
    std::vector<uint8_t> tail;      // WindowTail after this group
  };
  std::vector<Slot> slots(groups.size());
  std::mutex lock;
  std::condition_variable changed;
  size_t due = 0;  // the next group to go into the archive
  bool stop = false;
  // The first waiting group after the due one within the window, or none.
  const auto nextWaiting = [&]() -> size_t {
    for (size_t g = due + 1; g < groups.size() && g < due + window; ++g) {
      if (slots[g].state == State::Waiting) return g;
    }
    return groups.size();
  };
  // Packs group g into a temporary file of its own with `w`.
  const auto packToSpill = [&](ArchiveWriter& w, bool& prepared, size_t g) {
    Slot& slot = slots[g];
    errno = 0;
    slot.spill = OpenSpillFile(output, g);
    if (slot.spill == nullptr) {
      slot.log.fatal = "cannot create a temporary file beside it: " + LastSystemError();
      return;
    }
    if (!prepared) prepared = w.Prepare(options.solid, options.level);
    if (!prepared) {
      slot.log.fatal = w.errorText;
      return;
    }
    w.Retarget(slot.spill);
    slot.forecast = forecastTail(w, g);
    slot.primed = packGroup(w, groups[g], slot.log, slot.forecast, progress);
    slot.tail = w.WindowTail();
    slot.length = Tell64(slot.spill);
  };
  // With the lock held: takes the first waiting group after the due one and
  // packs it (without the lock); false when there is none.
  const auto packAhead = [&](ArchiveWriter& w, bool& prepared, std::unique_lock<std::mutex>& guard) {
    const size_t g = nextWaiting();
    if (g >= groups.size()) return false;
    slots[g].state = State::Running;
    guard.unlock();
    packToSpill(w, prepared, g);
    guard.lock();
    slots[g].state = State::Done;
    changed.notify_all();
    return true;
  };
  std::vector<std::thread> helpers;
  for (unsigned t = 1; t < threads; ++t) {
    helpers.emplace_back([&] {
      ArchiveWriter w(nullptr);
      setUp(w);
      bool prepared = false;
      std::unique_lock<std::mutex> guard(lock);
      while (!stop && due < groups.size()) {
        if (!packAhead(w, prepared, guard)) changed.wait(guard);
      }
    });
  }
  std::string fatal;
  bool spillPrepared = true;  // the main writer is set up by Begin
  {
    std::unique_lock<std::mutex> guard(lock);
    while (due < groups.size() && fatal.empty()) {
      Slot& slot = slots[due];
      if (slot.state == State::Running) {
        // Taken by a helper: pack a later group meanwhile, or wait.
        if (packAhead(writer, spillPrepared, guard)) {
          writer.Retarget(out);
        } else {
          changed.wait(guard);
        }
        continue;
      }
      const bool direct = slot.state == State::Waiting;
      slot.state = State::Running;
      guard.unlock();
      static const std::vector<uint8_t> none;
      const std::vector<uint8_t>& tailBefore = due > 0 ? slots[due - 1].tail : none;
      if (direct) {
        // The tail before is known here: no forecast is read where it
        // could not match.
        const std::vector<uint8_t> forecast = tailBefore.empty() ? none : forecastTail(writer, due);
        packGroup(writer, groups[due], slot.log, forecast == tailBefore ? forecast : none, progress);
        slot.tail = writer.WindowTail();
      } else if (slot.primed && slot.forecast != tailBefore) {
        // Primed with a forecast that missed: packed again without it.
        slot.log = GroupLog();
        Progress unshown;
        slot.primed = packGroup(writer, groups[due], slot.log, none, unshown);
        slot.tail = writer.WindowTail();
      } else if (slot.log.fatal.empty() && !CopySpill(slot.spill, slot.length, out)) {
        slot.log.fatal = "write error";
      }
      if (due > 0) slots[due - 1].tail = std::vector<uint8_t>();
      slot.forecast = std::vector<uint8_t>();
      if (slot.spill != nullptr) std::fclose(slot.spill);
      slot.spill = nullptr;
      std::fputs(slot.log.messages.c_str(), stderr);
      exitCode = std::max(exitCode, slot.log.exitCode);
      fatal = slot.log.fatal;
      guard.lock();
      ++due;
      changed.notify_all();
    }
    stop = true;
    changed.notify_all();
  }
  for (std::thread& h : helpers) h.join();
  for (Slot& slot : slots) {
    if (slot.spill != nullptr) std::fclose(slot.spill);
  }
  return fatal;
}
