#include "bulk_scan.h"

#include <cstdint>

namespace hookgen {
namespace {

// The bits of the positions below i (i < 64), and of those up to and including i.
constexpr std::uint64_t Below(int i) {
  return (std::uint64_t{1} << i) - 1;
}
constexpr std::uint64_t Through(int i) {
  return (std::uint64_t{2} << i) - 1;
}

// The masks of one 64-byte block that the bulk copies work from.
struct BlockMasks {
  Classes c;
  std::uint64_t valid;  // the positions looked at
  std::uint64_t blank;  // the blanks among them
  std::uint64_t stops;  // the bytes that stop the bulk copy there
};

// Walks the buffered input from cur() in blocks of 64 classified bytes, up to a limit: the
// last kLookAhead buffered bytes are not looked at, since they may be the start of
// "return". Blocks are laid out as in the cache, so that the first one may be reused.
template <Region kRegion>
class Blocks {
 public:
  Blocks(const InStream& in, ClassCache* cache)
      : in_(in), cache_(cache), end_(in.end()), limit_(in.end() - kLookAhead) {
    const std::uint64_t off = in.Offset(in.cur());
    q_ = in.cur();
    if (cache->at <= off && off < cache->lim) {
      skip_ = static_cast<int>(off - cache->at);
      q_ -= skip_;
    }
  }
  const unsigned char* limit() const { return limit_; }
  // The current block's first byte; more() is true while it is before the limit.
  const unsigned char* q() const { return q_; }
  bool more() const { return q_ < limit_; }
  // The masks of the current block: its classes, the positions looked at, its blanks, and
  // the bytes that stop the bulk copy (a stop byte, or a double quote after a blank;
  // blank_before says whether the byte before the block is one).
  BlockMasks Load(std::uint64_t blank_before) {
    BlockMasks m;
    const std::size_t n = static_cast<std::size_t>(limit_ - q_);
    m.valid = (n >= 64 ? ~std::uint64_t{0} : Below(static_cast<int>(n))) & ~Below(skip_);
    m.c = Classify(n);
    m.blank = m.c.blank & m.valid;
    m.stops = (m.c.stop | (m.c.dquote & ((m.blank << 1) | blank_before))) & m.valid;
    return m;
  }
  void Next() {
    q_ += 64;
    skip_ = 0;
  }

 private:
  // The classes of the current block, of which the first n bytes are looked at.
  Classes Classify(std::size_t n) {
    const std::uint64_t at = in_.Offset(q_);
    if (cache_->at == at) return cache_->c;
    Classes c;
    if (static_cast<std::size_t>(end_ - q_) >= kClassifyReads) {
      c = hookgen::Classify<kRegion>(q_);
    } else {
      unsigned char tail[kClassifyReads] = {};
      std::memcpy(tail, q_, static_cast<std::size_t>(end_ - q_));
      c = ClassifyPortable<kRegion>(tail);
    }
    *cache_ = {at, at + std::min<std::size_t>(n, 64), c};
    return c;
  }

  const InStream& in_;
  ClassCache* cache_;
  const unsigned char* end_;
  const unsigned char* limit_;
  const unsigned char* q_;
  int skip_ = 0;  // bits of the first block before cur()
};

// Writes the pending character (unless nothing is pending) and the buffered bytes before
// `to`, and consumes them.
[[gnu::always_inline]] inline void CopyPlain(Scan& s, const unsigned char* to) {
  if (s.pending != kNoChar) s.out.Put(s.pending);
  s.out.Write(s.in.cur(), static_cast<std::size_t>(to - s.in.cur()));
  s.in.Advance(to);
}

// Goes on from the last known state before `stop` (a stop byte, or the limit of the bytes
// looked at), whichever of these is later: after `last_blank` (the blanks from there on
// are copied, also beyond the bytes looked at, and the non-blank after them is the pending
// character, or end of input), or after `last_mark` (nothing pending); with neither, from
// where the look began. From there up to and including `stop` the routines go on token
// by token.
void Resume(Scan& s, BulkState* bulk, const unsigned char* last_blank,
            const unsigned char* last_mark, const unsigned char* stop) {
  bulk->exact_until = s.in.Offset(stop) + 1;
  if (last_blank && (!last_mark || last_blank > last_mark)) {
    CopyPlain(s, last_blank + 1);
    s.pending = CopyRun<kNonBlankBit>(s.in, s.out);
  } else if (last_mark) {
    CopyPlain(s, last_mark + 1);
    s.pending = kNoChar;
  }
}

// The name the token reader would hold for the token before a '(' at top level, at the
// end of plain code that started with the pending character `first` and the bytes
// [from, to). Every delimiter in plain code starts the token after it.
void NameBefore(int first, const unsigned char* from, const unsigned char* to, HeldName* name) {
  const unsigned char* j = to;  // one past the last non-blank
  while (j > from && (kClass[j[-1]] & kBlankBit)) --j;
  std::size_t n = 0;
  const unsigned char* k = j;  // where the rest of the token starts
  if (j == from) {
    if (first != kNoChar) name->text[n++] = static_cast<unsigned char>(first);
  } else if (kClass[j[-1]] & kDelimBit) {
    k = j - 1;
  } else {
    while (k > from && !(kClass[k[-1]] & (kBlankBit | kDelimBit))) --k;
    if (k == from) {
      if (first != kNoChar) name->text[n++] = static_cast<unsigned char>(first);
    } else if (kClass[k[-1]] & kDelimBit) {
      --k;
    }
  }
  const std::size_t rest = std::min(static_cast<std::size_t>(j - k), HeldName::kMax - n);
  std::memcpy(name->text + n, k, rest);
  name->size = n + rest;
}

}  // namespace

bool CopyToken(Scan& s, HeldName* name) {
  // The token is copied straight into the output block. Room for the buffered input and
  // kTokenRoom more is made first, so the loop needs no check of the output per byte, and
  // the token's first bytes are still in the block when it ends: there they are taken as
  // the name, and taken back if the token is "return".
  const unsigned char* p = s.in.cur();
  const unsigned char* e = s.in.end();
  const unsigned char* lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
  s.out.Reserve(static_cast<std::size_t>(lim - p) + kTokenRoom);
  unsigned char* w = s.out.wptr();
  unsigned char* base = w;  // where the part of the token in this block begins
  unsigned char* head = w;  // the token's first byte; null once written out
  std::size_t done = 0;     // bytes of the token before base
  HeldName saved;           // the first bytes, kept when the block is written out mid-token
  if (s.pending != kNoChar) *w++ = static_cast<unsigned char>(s.pending);
  for (;;) {
    while (p < lim && !(kClass[*p] & (kBlankBit | kDelimBit))) *w++ = *p++;
    s.out.Commit(w);
    if (p < lim) {
      s.pending = *p;
      s.in.Advance(p + 1);
      break;
    }
    // The bytes buffered (or the room made for them) are used up, the token goes on.
    s.in.Advance(p);
    if (p == e && !s.in.Fill()) {
      s.pending = kEndOfInput;
      break;
    }
    p = s.in.cur();
    e = s.in.end();
    lim = p + std::min(static_cast<std::size_t>(e - p), kBlockSize);
    const std::size_t room = static_cast<std::size_t>(lim - p) + kTokenRoom;
    done += static_cast<std::size_t>(w - base);
    if (head && done < kTokenRoom) {
      // Short so far: keep it in the block, since it may yet be "return".
      s.out.ReserveKeeping(room, done);
      w = base = s.out.wptr();
      head = w - done;
      continue;
    }
    if (head && s.out.space() < room) {
      std::memcpy(saved.text, head, HeldName::kMax);  // done >= kTokenRoom > kMax
      saved.size = HeldName::kMax;
      head = nullptr;
    }
    s.out.Reserve(room);
    w = base = s.out.wptr();
  }
  const std::size_t size = done + static_cast<std::size_t>(w - base);
  if (head) {
    if (name) {
      name->size = std::min(size, HeldName::kMax);
      std::memcpy(name->text, head, HeldName::kMax);  // the room made covers all 31
    }
    if (size == 6 && std::memcmp(head, "return", 6) == 0) {
      s.out.Unwrite(6);
      return true;
    }
  } else if (name) {
    *name = saved;
  }
  return false;
}

void SkipBody(Scan& s, std::size_t* depth) {
  if (static_cast<std::size_t>(s.in.end() - s.in.cur()) <= kLookAhead) return;
  Blocks<Region::kBody> blocks(s.in, &s.body.cache);
  const unsigned char* last_blank = nullptr;  // the last blank looked at
  const unsigned char* last_brace = nullptr;  // the last brace followed
  std::uint64_t blank_before = 0;             // whether the byte before the block is a blank
  for (; blocks.more(); blocks.Next()) {
    const BlockMasks m = blocks.Load(blank_before);
    const unsigned char* const q = blocks.q();
    const int k = m.stops ? __builtin_ctzll(m.stops) : 64;
    const std::uint64_t before_stop = k < 64 ? Below(k) : ~std::uint64_t{0};
    for (std::uint64_t braces = (m.c.open | m.c.close) & m.valid & before_stop; braces != 0;
         braces &= braces - 1) {
      const int i = __builtin_ctzll(braces);
      if ((m.c.open >> i) & 1) {
        ++*depth;
      } else if (*depth == 0) {
        CopyPlain(s, q + i);
        s.pending = '}';
        s.in.Advance(q + i + 1);
        return;
      } else {
        --*depth;
      }
      last_brace = q + i;
    }
    if (const std::uint64_t b = m.blank & before_stop) last_blank = q + 63 - __builtin_clzll(b);
    if (k < 64) {
      Resume(s, &s.body, last_blank, last_brace, q + k);
      return;
    }
    blank_before = m.blank >> 63;
  }
  Resume(s, &s.body, last_blank, last_brace, blocks.limit());
}

TopStop SkipTopLevel(Scan& s) {
  if (static_cast<std::size_t>(s.in.end() - s.in.cur()) <= kLookAhead) return TopStop::kTokens;
  Blocks<Region::kTopLevel> blocks(s.in, &s.top.cache);
  // The plain code since the byte after the last group (or since the start): its pending
  // character and its bytes, in which the name is found.
  int seg_first = s.pending;
  const unsigned char* seg = s.in.cur();
  const unsigned char* last_blank = nullptr;  // the last blank of that plain code
  const unsigned char* last_after = nullptr;  // the byte after the last group
  const unsigned char* paren = nullptr;       // the '(' of the group being followed
  std::size_t depth = 0;
  enum { kPlain, kGroup, kAfterGroup } state = kPlain;
  std::uint64_t blank_before = 0;  // whether the byte before the block is a blank
  for (; blocks.more(); blocks.Next()) {
    const BlockMasks m = blocks.Load(blank_before);
    const unsigned char* const q = blocks.q();
    const std::uint64_t open = m.c.open & m.valid;
    const std::uint64_t close = m.c.close & m.valid;
    std::uint64_t rest = m.valid;  // the positions not yet gone past
    while (rest != 0) {
      if (state == kPlain) {
        const std::uint64_t ev = (m.stops | open) & rest;
        const int i = ev ? __builtin_ctzll(ev) : 64;
        const std::uint64_t b = i < 64 ? m.blank & rest & Below(i) : m.blank & rest;
        if (b) last_blank = q + 63 - __builtin_clzll(b);
        if (i == 64) break;
        if ((m.stops >> i) & 1) {
          Resume(s, &s.top, last_blank, last_after, q + i);
          return TopStop::kTokens;
        }
        paren = q + i;
        depth = 1;
        state = kGroup;
        rest &= ~Through(i);
      } else if (state == kGroup) {
        const std::uint64_t ev = (open | close) & rest;
        if (ev == 0) break;
        const int i = __builtin_ctzll(ev);
        rest &= ~Through(i);
        if ((open >> i) & 1) {
          ++depth;
        } else if (--depth == 0) {
          state = kAfterGroup;
        }
      } else {
        const std::uint64_t nb = ~m.blank & rest;
        if (nb == 0) break;
        const int i = __builtin_ctzll(nb);
        rest &= ~Through(i);
        const unsigned char* const t = q + i;  // consumed whatever it is
        if (*t == '{') {
          NameBefore(seg_first, seg, paren, &s.name);
          CopyPlain(s, t);
          s.pending = '{';
          s.in.Advance(t + 1);
          return TopStop::kBrace;
        }
        last_after = t;
        seg = t + 1;
        seg_first = kNoChar;
        last_blank = nullptr;
        state = kPlain;
      }
    }
    blank_before = m.blank >> 63;
  }
  if (state != kPlain) {
    NameBefore(seg_first, seg, paren, &s.name);
    CopyPlain(s, paren);
    s.pending = '(';
    s.in.Advance(paren + 1);
    return TopStop::kParen;
  }
  // The blanks from the last blank on may end at a '(' beyond the bytes looked at.
  HeldName before;
  if (last_blank) NameBefore(seg_first, seg, last_blank, &before);
  Resume(s, &s.top, last_blank, last_after, blocks.limit());
  if (last_blank && s.pending == '(') {
    s.name = before;
    return TopStop::kParen;
  }
  return TopStop::kTokens;
}

}  // namespace hookgen
