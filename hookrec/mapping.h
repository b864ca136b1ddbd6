// The mapped recorder's mapping of the event file and the space reserved in it.
//
// Each thread takes a chunk of records for itself with one atomic add on the next free
// offset: 8 records for its first chunk (so that many short-lived threads leave little
// padding), 64 after that; every chunk starts on a 64-byte line of its own. A thread stores
// its records into its chunk in its time order, with no lock and no shared write; the
// unused rest of a chunk stays all zero (padding, which readers skip).
//
// Space: the file is reserved ahead in extents (fallocate) before any store can reach it,
// so a full disk or a quota is met when an extent is reserved, never as SIGBUS on a store.
// Extents grow with the trace: the first 1 MiB, then as large as the file is, at most
// 64 MiB, halving down to what is needed when space is short. The trace never takes more
// than 1/16 of the space that was free to an unprivileged user (statvfs f_bavail) when the
// files were opened: recording stops, the trace kept, before it would. The name file's
// space is reserved the same way (64 KiB halving down to one slot), and no event extent is
// taken while the name file could not grow by one slot: the last of a nearly full disk
// goes to names, so that records never outlive them.
//
// Address space: the mapping is reserved far past the end of the file (so growing never
// remaps), but within 1/8 of what RLIMIT_AS left the process when the files were opened.
// Where no mapping can be made, and once the trace reaches the mapping's end, records are
// written one pwrite each (write_fallback.h).
#ifndef HOOK_HOOKREC_MAPPING_H_
#define HOOK_HOOKREC_MAPPING_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "thread_blocks.h"
#include "trace_format.h"

namespace hookrec {

inline constexpr std::uint64_t kFirstChunk = 8 * trace::kRecordSize;  // bytes
inline constexpr std::uint64_t kChunk = 64 * trace::kRecordSize;      // bytes

inline char* map_base = nullptr;  // the shared mapping of the event file, map_size bytes
inline std::size_t map_size = 0;
inline std::atomic<std::uint64_t> reserved{0};  // bytes reserved (the file's size)

// Opens the event file, then the name file, each cut to length 0 once it is ours, and
// starts recording into the event file: into the mapping, or with one write per record
// where the file system cannot reserve space, or not at all. Inside the lock, in mode
// kClosed.
void OpenFiles();

// The event file may not grow past this (the space share above, less the name file's);
// also read by the write fallback.
inline std::atomic<std::uint64_t> event_space_end{UINT64_MAX};

// Reserves the event file up to at least need bytes, as TakeChunk does; false when that
// cannot be done now. Changes nothing else: the preparer's reservation ahead. Inside the
// lock, in mode kMapped.
bool ReserveUpTo(std::uint64_t need);

// Gives the thread a new chunk (its first or a further one), reserving the file ahead when
// the chunk reaches past what is reserved. False when recording has stopped or stops now
// (no space, the size limit), or when records are to be written from now on (the mapping's
// end: the mode is kWriting then). Any thread, in mode kMapped; takes the lock
// only to reserve.
bool TakeChunk(MapThread& m);

// In a fork child that starts a trace of its own, on its one thread: the parent's mapping
// goes (the child never stores into the parent's file) and the files' space and size are
// the child's new file's, none yet.
void MappingForkChild();

// Replaces the mapping with private zero memory of the same size, so that a store still
// made into it (a thread that is still running) can neither reach the file nor fault.
bool Unshare();

}  // namespace hookrec

#endif  // HOOK_HOOKREC_MAPPING_H_
