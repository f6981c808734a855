// Lists, byte FIFOs, counters and bit sets, for the drivers' C.
#pragma once

#include <errno.h>

#include "host/kernel/api/basics.h"

// A change to a list or a FIFO is checked for the lock that guards it (sharing.cpp).
KERNEL_API void kernel_shared_new(const void* item);
KERNEL_API void kernel_shared_change(const void* item, const char* what);

// The links sit inside the records they chain, and the list is a ring through its head, which is a
// node without a record. An empty list's head points to itself both ways, so a head must be set by
// LIST_HEAD or INIT_LIST_HEAD; a zeroed one is not an empty list.
struct list_head {
  struct list_head *next, *prev;
};

#define LIST_HEAD(name) struct list_head name = {&name, &name}
#define list_entry container_of
// Check list_empty first: on an empty list this gives an address computed from the head itself,
// where there is no record.
#define list_first_entry(head, type, member) list_entry((head)->next, type, member)
#define list_entry_like(entry, link, member) list_entry(link, typeof(*(entry)), member)
// The step reads the entry's next link after the body has run, so the body must not delete or free
// the entry; list_del leaves NULL there.
#define list_for_each_entry(entry, head, member)                                       \
  for (entry = list_entry_like(entry, (head)->next, member); &entry->member != (head); \
       entry = list_entry_like(entry, entry->member.next, member))
// The next entry is looked up before the body runs, so the body may delete and free the current
// one, but not the following one.
#define list_for_each_entry_safe(entry, following, head, member)                                     \
  for (entry = list_entry_like(entry, (head)->next, member);                                         \
       &entry->member != (head) && (following = list_entry_like(entry, entry->member.next, member)); \
       entry = following)

static inline void INIT_LIST_HEAD(struct list_head* head) {
  kernel_shared_new(head);
  head->next = head->prev = head;
}
static inline bool list_empty(const struct list_head* head) { return head->next == head; }

static inline void list_add(struct list_head* entry, struct list_head* after) {
  kernel_shared_change(entry, "list");
  kernel_shared_change(after, "list");
  // Both neighbours are checked as well, since their links change too, and before the first link
  // is written.
  kernel_shared_change(after->next, "list");
  *entry = (struct list_head){.next = after->next, .prev = after};
  // On an empty list after->next is the head itself, so both of the head's links end up at the
  // entry.
  entry->next->prev = after->next = entry;
}

static inline void list_add_tail(struct list_head* entry, struct list_head* head) {
  list_add(entry, head->prev);
}

static inline void list_del(struct list_head* entry) {
  kernel_shared_change(entry->prev, "list");
  kernel_shared_change(entry, "list");
  kernel_shared_change(entry->next, "list");
  // The neighbours are reached through the entry's own links, so it must be on a list; after one
  // removal those links are NULL.
  entry->prev->next = entry->next;
  entry->next->prev = entry->prev;
  entry->next = entry->prev = NULL;
}

// Its size is rounded up to a power of two.
struct kfifo {
  u8* bytes;
  // The counters in and out run on without being wrapped to the size; their unsigned difference is
  // the fill level even after an overflow: in 3 and out 4294967294 give 5. The power of two keeps
  // the index, counter % size, continuous at that point.
  unsigned int size, in, out;
};

static inline unsigned int kfifo_len(const struct kfifo* fifo) { return fifo->in - fifo->out; }
static inline unsigned int kfifo_avail(const struct kfifo* fifo) { return fifo->size - kfifo_len(fifo); }
static inline bool kfifo_is_empty(const struct kfifo* fifo) { return kfifo_len(fifo) == 0; }
static inline bool kfifo_is_full(const struct kfifo* fifo) { return kfifo_avail(fifo) == 0; }
static inline void kfifo_reset(struct kfifo* fifo) {
  kernel_shared_change(fifo, "FIFO");
  fifo->in = fifo->out = 0;
}

static inline int kfifo_alloc(struct kfifo* fifo, unsigned int size, gfp_t flags) {
  kernel_shared_new(fifo);
  *fifo = (struct kfifo){.size = 1};
  while (fifo->size < size) fifo->size *= 2;
  // A size of 100 gives 128 bytes, and 0 gives 1. When memory runs out the size stays set while
  // bytes is NULL, so the FIFO must not be used.
  fifo->bytes = (u8*)kmalloc(fifo->size, flags);
  return fifo->bytes ? 0 : -ENOMEM;
}

static inline void kfifo_free(struct kfifo* fifo) {
  // Zeroed, the FIFO is empty and full at once, so kfifo_in stores nothing and does not come to
  // divide by the zero size.
  kernel_shared_new(fifo);
  kfree(fifo->bytes);
  *fifo = (struct kfifo){0};
}

static inline unsigned int kfifo_in(struct kfifo* fifo, const void* from, unsigned int count) {
  unsigned int i = 0;
  kernel_shared_change(fifo, "FIFO");
  // Takes what fits and drops nothing already held: with 6 of 8 bytes used, a count of 5 stores 2
  // and returns 2.
  for (; i < count && !kfifo_is_full(fifo); ++i) fifo->bytes[fifo->in++ % fifo->size] = ((const u8*)from)[i];
  return i;
}

static inline unsigned int kfifo_out_peek(const struct kfifo* fifo, void* to, unsigned int count) {
  unsigned int i = 0;
  for (; i < count && i < kfifo_len(fifo); ++i) ((u8*)to)[i] = fifo->bytes[(fifo->out + i) % fifo->size];
  return i;
}

static inline unsigned int kfifo_out(struct kfifo* fifo, void* to, unsigned int count) {
  kernel_shared_change(fifo, "FIFO");
  count = kfifo_out_peek(fifo, to, count);
  fifo->out += count;
  return count;
}

// One context runs at a time, so plain operations are atomic.
typedef struct {
  int counter;
} atomic_t;

#define ATOMIC_INIT(value) \
  { value }

static inline int atomic_read(const atomic_t* a) { return a->counter; }
static inline void atomic_set(atomic_t* a, int value) { a->counter = value; }
static inline void atomic_inc(atomic_t* a) { ++a->counter; }
static inline void atomic_dec(atomic_t* a) { --a->counter; }

static inline int atomic_xchg(atomic_t* a, int value) {
  const int old = a->counter;
  a->counter = value;
  return old;
}

struct kref {
  int count;
};

static inline void kref_init(struct kref* ref) { ref->count = 1; }
static inline void kref_get(struct kref* ref) { ++ref->count; }

static inline int kref_put(struct kref* ref, void (*release)(struct kref* ref)) {
  if (--ref->count > 0) return 0;
  // The release function may free the record around ref, so ref is not touched after it.
  release(ref);
  return 1;
}

#define BIT(n) (1UL << (n))
#define BITS_PER_BYTE 8
#define BITS_PER_LONG (BITS_PER_BYTE * sizeof(long))

static inline bool test_bit(unsigned int n, const unsigned long* bits) {
  // With a 64-bit long, bit 70 is bit 6 of bits[1]. The conversion to bool keeps the result true
  // for high bits that an int would lose.
  return bits[n / BITS_PER_LONG] & BIT(n % BITS_PER_LONG);
}

static inline void set_bit(unsigned int n, unsigned long* bits) {
  bits[n / BITS_PER_LONG] |= BIT(n % BITS_PER_LONG);
}

static inline void clear_bit(unsigned int n, unsigned long* bits) {
  bits[n / BITS_PER_LONG] &= ~BIT(n % BITS_PER_LONG);
}

static inline bool test_and_set_bit(unsigned int n, unsigned long* bits) {
  const bool old = test_bit(n, bits);
  set_bit(n, bits);
  return old;
}
