/*
 * Card detection. A card that is being pushed in makes its contacts bounce, so it counts as stable
 * only after a whole settle period without a card-detect interrupt; any interrupt before that takes
 * it off the bus until the period ends.
 */
#include "drivers/board_support.h"
#include "drivers/qbp/qbp-private.h"

#define SETTLE_TICKS 5000

enum slot_state { SLOT_EMPTY, SLOT_SETTLING, SLOT_STABLE, SLOT_DETACHED, SLOT_STATES };
enum slot_event { CARD_INSERTED, CARD_REMOVED, INTERRUPT_SEEN, SETTLE_TIMEOUT, SLOT_EVENTS };

struct transition {
	bool expected;
	void (*action)(u32 slot);
	enum slot_state next;
};

/* clang-format off */
static const struct transition transitions[SLOT_STATES][SLOT_EVENTS] = {
	[SLOT_EMPTY] = {
		[CARD_INSERTED]  = { true, qbp_dev_attach,      SLOT_SETTLING },
		[INTERRUPT_SEEN] = { true, NULL,                SLOT_EMPTY },
		[SETTLE_TIMEOUT] = { true, NULL,                SLOT_EMPTY },
	},
	[SLOT_SETTLING] = {
		[CARD_REMOVED]   = { true, qbp_dev_detach_slot, SLOT_EMPTY },
		[INTERRUPT_SEEN] = { true, qbp_dev_detach_slot, SLOT_DETACHED },
		[SETTLE_TIMEOUT] = { true, NULL,                SLOT_STABLE },
	},
	[SLOT_STABLE] = {
		[CARD_REMOVED]   = { true, qbp_dev_detach_slot, SLOT_EMPTY },
		[INTERRUPT_SEEN] = { true, NULL,                SLOT_STABLE },
		[SETTLE_TIMEOUT] = { true, NULL,                SLOT_STABLE },
	},
	[SLOT_DETACHED] = {
		[CARD_REMOVED]   = { true, NULL,                SLOT_EMPTY },
		[INTERRUPT_SEEN] = { true, NULL,                SLOT_DETACHED },
		[SETTLE_TIMEOUT] = { true, qbp_dev_attach,      SLOT_SETTLING },
	},
};
/* clang-format on */

struct card_detect {
	atomic_t pending;
	unsigned int irq;
	u8 previous;
	struct timer_list settle_timer;
	wait_queue_head_t cd_wakeup_event;
	struct task_struct *thread;
	bool recheck;
	enum slot_state slots[QBP_SLOTS];
};

static struct card_detect *cd;

/* Returns whether the slot's card is now settling. */
static bool slot_event(u32 slot, enum slot_event event)
{
	const struct transition *transition = &transitions[cd->slots[slot]][event];

	if (transition->expected) {
		if (transition->action)
			transition->action(slot);
		cd->slots[slot] = transition->next;
	} else {
		pr_err("FAIL DEFAULT %d in File: %s Line: %d\n", event, "qbp-cd", __LINE__);
	}
	return cd->slots[slot] == SLOT_SETTLING;
}

static void handle_interrupt(void)
{
	u8 present = qbp_cards_present();
	u8 changed = present ^ cd->previous;
	bool new_card = false;

	for (u32 slot = 0; slot < QBP_SLOTS; slot++)
		slot_event(slot, INTERRUPT_SEEN);
	for (u32 slot = 0; slot < QBP_SLOTS; slot++) {
		if (changed & BIT(slot))
			new_card |= slot_event(slot,
					       present & BIT(slot) ? CARD_INSERTED : CARD_REMOVED);
	}
	if (new_card)
		mod_timer(&cd->settle_timer, jiffies + SETTLE_TICKS);
	cd->previous = present;
}

static void handle_settle_timeout(void)
{
	bool settling = false;

	for (u32 slot = 0; slot < QBP_SLOTS; slot++)
		settling |= slot_event(slot, SETTLE_TIMEOUT);
	if (settling)
		mod_timer(&cd->settle_timer, jiffies + SETTLE_TICKS);
	else
		pr_info("##All cards attached are OK\n");
}

static int cd_thread(void *unused)
{
	for (;;) {
		wait_event_interruptible(cd->cd_wakeup_event, atomic_read(&cd->pending) ||
								      cd->recheck ||
								      kthread_should_stop());
		if (kthread_should_stop())
			break;
		if (atomic_read(&cd->pending)) {
			handle_interrupt();
			atomic_dec(&cd->pending);
		}
		if (cd->recheck) {
			handle_settle_timeout();
			cd->recheck = false;
		}
	}
	pr_info("Exit %s\n", __func__);
	return 0;
}

static irqreturn_t cd_isr(int irq, void *unused)
{
	atomic_inc(&cd->pending);
	wake_up_interruptible(&cd->cd_wakeup_event);
	return IRQ_HANDLED;
}

static void settle_timer_expired(struct timer_list *timer)
{
	cd->recheck = true;
	wake_up_interruptible(&cd->cd_wakeup_event);
}

int start_cd(void)
{
	int err = -ENOMEM;

	cd = kzalloc(sizeof(*cd), GFP_KERNEL);
	if (!cd)
		return err;
	init_waitqueue_head(&cd->cd_wakeup_event);
	timer_setup(&cd->settle_timer, settle_timer_expired, 0);

	cd->thread = kthread_run(cd_thread, NULL, "cd_thread");
	if (IS_ERR(cd->thread))
		goto free_state;

	cd->irq = GET_MFPGA_IRQ(MFPGA_IRQ_CARD_DETECT);
	if (request_irq(cd->irq, cd_isr, 0, "cd_isr", cd) == 0)
		return 0;
	pr_err("Cannot claim card detect IRQ\n");
	err = -1;
	kthread_stop(cd->thread);
free_state:
	kfree(cd);
	cd = NULL;
	return err;
}

void stop_cd(void)
{
	if (!cd)
		return;
	free_irq(cd->irq, cd);
	kthread_stop(cd->thread); /* before the timer, which it restarts */
	del_timer_sync(&cd->settle_timer);
	kfree(cd);
	cd = NULL;
}
