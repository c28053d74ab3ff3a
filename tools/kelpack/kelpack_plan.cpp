// kelpack create, stage 2: the plan. Puts the collected inputs in the order
// a solid stream packs best (files of one kind together, copies of a file
// next to each other) and cuts them into groups of about equal size, each
// packed on a thread of its own (kelpack_packing.cpp). Both depend on the
// inputs' names and sizes (and, for copies, contents) alone, never on the
// number of threads, so that the archive is the same for any of them.
#include <algorithm>
#include <map>
#include <tuple>

#include "crypt/crc32.h"
#include "kelpack_stages.h"

namespace fs = std::filesystem;


// The last component of a stored name ("\\" separators).
std::u16string_view LastComponent(const std::u16string& stored) {
  const size_t slash = stored.find_last_of(u'\\');
  return std::u16string_view(stored).substr(slash == std::u16string::npos ? 0 : slash + 1);
}

namespace {

std::u16string LowerExtension(const std::u16string& stored) {
  const std::u16string_view name = LastComponent(stored);
  const size_t dot = name.find_last_of(u'.');
  if (dot == std::u16string_view::npos) return u"";
  std::u16string ext(name.substr(dot + 1));
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return ext;
}

// CRC-32 of a whole file (0 when it cannot be read): tells copies apart
// from files that merely share a size.
uint32_t FileCrc(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> buffer(1 << 16);
  uint32_t crc = 0xFFFFFFFFu;
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    crc = Crc32Update(crc, reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<size_t>(got));
  }
  return in.bad() ? 0 : ~crc;
}

// Marks the files that have a copy among the inputs (same size and CRC;
// only files whose size another file shares are read) and returns a key per
// input, 0 for files without a copy.
std::vector<uint64_t> MarkCopies(std::vector<Input>& inputs) {
  std::map<uint64_t, size_t> sizeCount;
  for (const Input& i : inputs) {
    if (!i.isDirectory) ++sizeCount[i.size];
  }
  std::map<std::pair<uint64_t, uint32_t>, std::vector<size_t>> copies;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const Input& i = inputs[k];
    if (i.isDirectory || i.size < 64 || sizeCount[i.size] < 2) continue;
    copies[{i.size, FileCrc(i.source)}].push_back(k);
  }
  std::vector<uint64_t> key(inputs.size(), 0);
  uint64_t next = 1;
  for (const auto& c : copies) {
    if (c.second.size() < 2) continue;
    for (size_t k : c.second) {
      inputs[k].hasCopy = true;
      key[k] = next;
    }
    ++next;
  }
  return key;
}

}  // namespace

// Solid order: the folders first, in name order, then the files by
// extension and name, so that files of one kind stand next to each other in
// the window; a copy of a file follows its first copy directly, where the
// window codes it in a few bytes.
void OrderForSolid(std::vector<Input>& inputs, bool byKind) {
  const std::vector<uint64_t> copyKey = MarkCopies(inputs);
  if (!byKind) return;
  std::vector<size_t> order(inputs.size());
  for (size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::vector<std::u16string> ext(inputs.size());
  for (size_t k = 0; k < inputs.size(); ++k) ext[k] = LowerExtension(inputs[k].stored);
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const Input& x = inputs[a];
    const Input& y = inputs[b];
    if (x.isDirectory != y.isDirectory) return x.isDirectory;
    if (x.isDirectory) return false;  // folders keep their name order
    if (ext[a] != ext[b]) return ext[a] < ext[b];
    return x.stored < y.stored;
  });
  std::vector<Input> sorted;
  sorted.reserve(inputs.size());
  std::map<uint64_t, std::vector<size_t>> members;
  for (size_t k : order) {
    if (copyKey[k] != 0) members[copyKey[k]].push_back(k);
  }
  std::vector<bool> placed(inputs.size(), false);
  for (size_t k : order) {
    if (placed[k]) continue;
    if (copyKey[k] == 0) {
      sorted.push_back(std::move(inputs[k]));
      placed[k] = true;
      continue;
    }
    for (size_t j : members[copyKey[k]]) {
      sorted.push_back(std::move(inputs[j]));
      placed[j] = true;
    }
  }
  inputs = std::move(sorted);
}

namespace {

// How much two neighbouring inputs have in common, for choosing where a
// group ends: a copy of the file before it (which the window would code in a
// few bytes) counts most, then the same extension, then the length of the
// common start of the last name components ("d3dx9_42.dll" and
// "d3dx9_43.dll" are likely near copies; "d3dx9_43.dll" and "dbgeng.dll"
// are not).
std::tuple<int, int, size_t> Kinship(const Input& before, const Input& after) {
  const bool copy = before.hasCopy && after.hasCopy && before.size == after.size;
  const bool sameExtension = LowerExtension(before.stored) == LowerExtension(after.stored);
  const std::u16string_view nameA = LastComponent(before.stored);
  const std::u16string_view nameB = LastComponent(after.stored);
  size_t common = 0;
  while (common < nameA.size() && common < nameB.size() && nameA[common] == nameB[common]) ++common;
  return {copy ? 1 : 0, sameExtension ? 1 : 0, common};
}

}  // namespace

// Groups are cut by the sizes and names alone, so the archive is the same for
// any number of threads. The input is split into as few groups of at most
// about `limit` bytes as it takes, rounded up to an even count, of about
// equal size: equal groups in an even count keep two threads (and any even
// number of them) busy to the end, where five groups on two threads would
// leave one thread idle for the whole last group. Each group starting afresh
// costs what its first files would have gained from the files before them,
// so every cut goes, within a quarter of a group of its even place, between
// the two files that have least in common (see Kinship).
std::vector<Group> MakeGroups(const std::vector<Input>& inputs, uint64_t limit) {
  uint64_t total = 0;
  for (const Input& i : inputs) total += i.size;
  uint64_t count = std::max<uint64_t>(1, (total + limit - 1) / limit);
  if (count > 1) count += count & 1;
  const uint64_t share = std::max<uint64_t>(1, (total + count - 1) / count);
  const uint64_t slack = share / 4;
  // before[b]: bytes of the inputs before input b.
  std::vector<uint64_t> before(inputs.size() + 1, 0);
  for (size_t k = 0; k < inputs.size(); ++k) before[k + 1] = before[k] + inputs[k].size;
  std::vector<Group> groups;
  size_t start = 0;
  for (uint64_t cut = 1; cut < count && start < inputs.size(); ++cut) {
    const uint64_t target = cut * share;
    // A large file ran past this place (or ended just before it): no group
    // of a quarter share or less.
    if (before[start] + slack >= target) continue;
    // The first group start at or past the even place, as without a choice.
    size_t best = start + 1;
    while (best < inputs.size() && before[best] < target) ++best;
    if (best >= inputs.size()) break;
    auto bestKin = Kinship(inputs[best - 1], inputs[best]);
    uint64_t bestDistance = before[best] - target;
    for (size_t b = start + 1; b < inputs.size() && before[b] <= target + slack; ++b) {
      if (before[b] + slack < target) continue;
      const auto kin = Kinship(inputs[b - 1], inputs[b]);
      const uint64_t distance = before[b] > target ? before[b] - target : target - before[b];
      if (kin < bestKin || (kin == bestKin && distance < bestDistance)) {
        best = b;
        bestKin = kin;
        bestDistance = distance;
      }
    }
    groups.push_back(Group{start, best - start});
    start = best;
  }
  if (start < inputs.size()) groups.push_back(Group{start, inputs.size() - start});
  return groups;
}
