/* The call-dense benchmark's program, shaped like a bytecode interpreter: a dispatch loop
 * that runs every instruction through tiny helpers (fetch, stack push and pop, type checks,
 * slot reads and writes) beside a few functions that do real work: hashing a buffer,
 * sorting records with a comparator, building a string. The plain build inlines the
 * helpers; an instrumented one calls each of them, some 10^8 times a second of the plain
 * build's time. Argument: the number of loop rounds the bytecode makes (default 100000).
 * Prints a checksum that every build must agree on. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { T_NIL, T_INT, T_STR };

typedef struct {
  int tag;
  long i;
} Value;

enum {
  OP_HALT,
  OP_PUSHK, /* k: push the constant k */
  OP_LOAD,  /* k: push slot k */
  OP_STORE, /* k: pop into slot k */
  OP_ADD,
  OP_MUL,
  OP_MOD,
  OP_AND,
  OP_LT,
  OP_JMPF, /* a: pop; jump to a when it is 0 */
  OP_JMP,  /* a */
  OP_HASH, /* hash the buffer, push the hash */
  OP_SORT, /* sort the records, push their checksum */
  OP_STR,  /* pop a number and append it to the string */
  OP_POP
};

#define STACK 64
#define SLOTS 8
#define RECORDS 600
#define BUFFER 4096

static Value stack[STACK];
static int sp;
static Value slots[SLOTS];

struct record {
  unsigned key;
  unsigned weight;
  char tag[8];
};
static struct record records[RECORDS];
static unsigned char buffer[BUFFER];
static char text[1 << 16];
static size_t text_len;
static unsigned long seed = 88172645463325252ul;

/* The functions that do the work are called from one place each: left alone, the plain
 * build would inline them all into main, and a profile of it would have nothing to
 * compare with. */
#define WORK __attribute__((noinline))

/* ---- the tiny helpers ---------------------------------------------------------------- */

static int fetch(const int* code, int* pc) {
  return code[(*pc)++];
}

static void push(Value v) {
  stack[sp++] = v;
}

static Value pop(void) {
  return stack[--sp];
}

static int is_int(Value v) {
  return v.tag == T_INT;
}

static Value make_int(long i) {
  Value v;
  v.tag = T_INT;
  v.i = i;
  return v;
}

static long to_int(Value v) {
  return is_int(v) ? v.i : 0;
}

static Value slot_get(int k) {
  return slots[k];
}

static void slot_set(int k, Value v) {
  slots[k] = v;
}

static void binary(int op) {
  long b = to_int(pop());
  long a = to_int(pop());
  long r;
  switch (op) {
    case OP_ADD:
      r = a + b;
      break;
    case OP_MUL:
      r = a * b;
      break;
    case OP_MOD:
      r = b != 0 ? a % b : 0;
      break;
    case OP_AND:
      r = a & b;
      break;
    default:
      r = a < b;
      break;
  }
  push(make_int(r));
}

/* ---- the real work ------------------------------------------------------------------- */

static unsigned long next_random(void) {
  seed ^= seed << 13;
  seed ^= seed >> 7;
  seed ^= seed << 17;
  return seed;
}

/* FNV-1a over the buffer, stirred between rounds so that no round repeats. */
static WORK long hash_buffer(long salt) {
  unsigned long h = 1469598103934665603ul ^ (unsigned long)salt;
  int round, i;
  for (round = 0; round < 4; round++) {
    for (i = 0; i < BUFFER; i++) {
      h ^= buffer[i];
      h *= 1099511628211ul;
    }
    buffer[h % BUFFER] ^= (unsigned char)(h >> 32);
  }
  return (long)(h & 0x7fffffff);
}

static int compare_records(const struct record* a, const struct record* b) {
  if (a->key != b->key) return a->key < b->key ? -1 : 1;
  if (a->weight != b->weight) return a->weight < b->weight ? -1 : 1;
  return memcmp(a->tag, b->tag, sizeof a->tag);
}

/* Shell sort through the comparator, on freshly shuffled keys. */
static WORK long sort_records(void) {
  static const int gaps[] = {301, 132, 57, 23, 10, 4, 1};
  int g, i, j;
  long sum = 0;
  for (i = 0; i < RECORDS; i++) {
    records[i].key = (unsigned)(next_random() % 1000);
    records[i].weight = (unsigned)(next_random() % 7);
  }
  for (g = 0; g < 7; g++) {
    int gap = gaps[g];
    for (i = gap; i < RECORDS; i++) {
      struct record r = records[i];
      for (j = i; j >= gap && compare_records(&records[j - gap], &r) > 0; j -= gap)
        records[j] = records[j - gap];
      records[j] = r;
    }
  }
  for (i = 0; i < RECORDS; i++) sum = sum * 31 + records[i].key;
  return sum & 0x7fffffff;
}

/* Appends the number in decimal with a separator; the string starts again when full. */
static WORK void build_string(long n) {
  char digits[24];
  int k = 0, i;
  if (text_len + 64 > sizeof text) text_len = 0;
  if (n < 0) n = -n;
  do {
    digits[k++] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0);
  for (i = 0; i < 40; i++) {
    int d;
    for (d = k; d > 0; d--) text[text_len + (size_t)(k - d)] = digits[d - 1];
    text[text_len + (size_t)k] = i % 8 == 7 ? '\n' : ',';
  }
  text_len += (size_t)k + 1;
}

/* ---- the interpreter ------------------------------------------------------------------ */

static WORK long run(const int* code) {
  int pc = 0;
  for (;;) {
    int op = fetch(code, &pc);
    switch (op) {
      case OP_HALT:
        return to_int(slot_get(1));
      case OP_PUSHK:
        push(make_int(fetch(code, &pc)));
        break;
      case OP_LOAD:
        push(slot_get(fetch(code, &pc)));
        break;
      case OP_STORE: {
        int k = fetch(code, &pc);
        slot_set(k, pop());
        break;
      }
      case OP_JMPF: {
        int to = fetch(code, &pc);
        if (to_int(pop()) == 0) pc = to;
        break;
      }
      case OP_JMP:
        pc = fetch(code, &pc);
        break;
      case OP_HASH:
        push(make_int(hash_buffer(to_int(slot_get(1)))));
        break;
      case OP_SORT:
        push(make_int(sort_records()));
        break;
      case OP_STR:
        build_string(to_int(pop()));
        break;
      case OP_POP:
        (void)pop();
        break;
      default:
        binary(op);
        break;
    }
  }
}

int main(int argc, char** argv) {
  long rounds = argc > 1 ? atol(argv[1]) : 100000;
  int i;
  /* slot 0: i, slot 1: acc.
   *   while (i < rounds) {
   *     acc = (acc + i * 3) % 1000003;
   *     if ((i & 15) == 0) acc = (acc + hash()) % 1000003;
   *     if ((i & 127) == 0) acc = (acc + sort()) % 1000003;
   *     if ((i & 3) == 0) str(acc);
   *     i = i + 1;
   *   } */
  int code[] = {/*  0 */ OP_LOAD,
                0,
                OP_PUSHK,
                0 /* rounds, below */,
                OP_LT,
                OP_JMPF,
                84,
                /*  7 */ OP_LOAD,
                1,
                OP_LOAD,
                0,
                OP_PUSHK,
                3,
                OP_MUL,
                OP_ADD,
                OP_PUSHK,
                1000003,
                OP_MOD,
                /* 18 */ OP_STORE,
                1,
                /* 20 */ OP_LOAD,
                0,
                OP_PUSHK,
                15,
                OP_AND,
                OP_PUSHK,
                1,
                OP_LT,
                OP_JMPF,
                41,
                /* 30 */ OP_LOAD,
                1,
                OP_HASH,
                OP_ADD,
                OP_PUSHK,
                1000003,
                OP_MOD,
                OP_STORE,
                1,
                OP_JMP,
                41,
                /* 41 */ OP_LOAD,
                0,
                OP_PUSHK,
                127,
                OP_AND,
                OP_PUSHK,
                1,
                OP_LT,
                OP_JMPF,
                62,
                /* 51 */ OP_LOAD,
                1,
                OP_SORT,
                OP_ADD,
                OP_PUSHK,
                1000003,
                OP_MOD,
                OP_STORE,
                1,
                OP_JMP,
                62,
                /* 62 */ OP_LOAD,
                0,
                OP_PUSHK,
                3,
                OP_AND,
                OP_PUSHK,
                1,
                OP_LT,
                OP_JMPF,
                75,
                /* 72 */ OP_LOAD,
                1,
                OP_STR,
                /* 75 */ OP_LOAD,
                0,
                OP_PUSHK,
                1,
                OP_ADD,
                OP_STORE,
                0,
                OP_JMP,
                0,
                /* 84 */ OP_HALT};
  code[3] = (int)rounds;
  for (i = 0; i < BUFFER; i++) buffer[i] = (unsigned char)next_random();
  for (i = 0; i < RECORDS; i++) memcpy(records[i].tag, "record0", 8);
  slot_set(0, make_int(0));
  slot_set(1, make_int(0));
  {
    long acc = run(code);
    unsigned long sum = 0;
    size_t k;
    for (k = 0; k < text_len; k++) sum = sum * 131 + (unsigned char)text[k];
    printf("checksum %ld %lu\n", acc, sum);
  }
  return 0;
}
