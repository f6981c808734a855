/* The card's outside TDM server module, as its one client sees it. The simulated card's model of
 * the module reads this header too. */
#pragma once

#ifdef __KERNEL__
#include <linux/types.h>
#include <linux/wait.h>
#else
#include "host/kernel/api/tasks.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The module fills this record at registration, and sets *tick and wakes tick_waitq once a frame.
 */
struct tdm_client {
	void *handle;
	void (*receive_frame)(void *handle, u16 channel, u8 *frame, int length);
	void (*send_frame)(void *handle, u16 channel, const u8 *frame, int length);
	wait_queue_head_t *tick_waitq;
	u32 *tick;
};

int tdm_register_client(struct tdm_client *client);
void tdm_deregister_client(struct tdm_client *client);

#ifdef __cplusplus
}
#endif
