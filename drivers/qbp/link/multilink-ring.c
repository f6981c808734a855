/* The queues of whole messages between user space and the multi-link thread. */
#include "drivers/qbp/link/multilink.h"

struct ml_message *ml_message_alloc(size_t size, gfp_t gfp)
{
	struct ml_message *message = kmalloc(sizeof(*message) + size, gfp);

	if (message)
		message->size = size;
	return message;
}

bool is_ringbuffer_empty(const struct ml_ring *ring)
{
	return ring->head == ring->tail;
}

bool write_to_ringbuffer(struct ml_ring *ring, struct ml_message *message)
{
	unsigned int next = (ring->head + 1) % ML_RING_SLOTS;

	if (next == ring->tail)
		return false;
	ring->slots[ring->head] = message;
	ring->head = next;
	return true;
}

struct ml_message *read_from_ringbuffer(struct ml_ring *ring)
{
	struct ml_message *message;

	if (is_ringbuffer_empty(ring))
		return NULL;
	message = ring->slots[ring->tail];
	ring->tail = (ring->tail + 1) % ML_RING_SLOTS;
	return message;
}

int get_ringbuffer_next_length(const struct ml_ring *ring)
{
	return is_ringbuffer_empty(ring) ? -1 : (int)ring->slots[ring->tail]->size;
}

void clear_ringbuffer(struct ml_ring *ring)
{
	while (!is_ringbuffer_empty(ring))
		kfree(read_from_ringbuffer(ring));
}
