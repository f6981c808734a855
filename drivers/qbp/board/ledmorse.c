/*
 * The three-colour front LED, run by commands written to /proc/morse and separated by ";":
 *
 *   FS<colour>          one flash                 colours: r, g, b, y (Y as second colour); else
 * dark BS<colour><colour>  blink T <text>            show digits and . : - * over and over
 *   c<letter><ticks>    set a time: s, S, l, L, i, I
 */
#include "drivers/qbp/board/cpugpio.h"

/* Runs the front LED as a small state machine. A write to the proc file is parsed into commands
   that change the state in led, and a work item that queues itself again every WORK_PERIOD jiffies
   calls step to end a phase when its time is over. Blinking alternates between colours A and B; a
   text is played as such pairs, one for each element, with continue_pattern choosing the next.
   led_lock guards the state between the work, the writers and the readers, none of which runs in
   an interrupt. */
#define PROC_NAME "morse"
#define WORK_PERIOD 63
#define MAX_WRITE 126
#define MAX_PATTERN 28

enum colour { DARK = 0, GREEN = 1, RED = 2, YELLOW = GREEN | RED, BLUE = 4 };

/* Each of A and B is a colour with its time. */
enum mode { BLINK_A, BLINK_B, FLASH, ELEMENT_A, ELEMENT_B, IDLE };

struct led {
	enum mode mode;
	unsigned long phase_start;
	enum colour colour_a, colour_b;
	unsigned long time_a, time_b;

	char pattern[MAX_PATTERN + 1];
	int position;
	char character;
	int repeats;
	bool in_character; /* a gap is to follow */

	unsigned long short_off, short_on, long_off, long_on, gap_b, gap_a;
	char commands[MAX_WRITE + 2];
};

static struct led led;
static DEFINE_SPINLOCK(led_lock);
static struct delayed_work led_work;
static struct proc_dir_entry *proc;

/* The colours are bits, so YELLOW (3) lights green and red together. The negation gives 0, the lit
   level, for a colour that is present. */
static void light(enum colour colour)
{
	cpugpio_set(CPUGPIO_FRONT_LED_GREEN, !(colour & GREEN));
	cpugpio_set(CPUGPIO_FRONT_LED_RED, !(colour & RED));
	cpugpio_set(CPUGPIO_FRONT_LED_BLUE, !(colour & BLUE));
}

/* Leaves phase_start alone, unlike show, so that blinking keeps to the times that phase_ends works
   out. IDLE and FLASH show colour A. */
static void enter(enum mode mode)
{
	led.mode = mode;
	light(mode == BLINK_B || mode == ELEMENT_B ? led.colour_b : led.colour_a);
}

static void show(enum mode mode, enum colour a, unsigned long time_a, enum colour b,
		 unsigned long time_b)
{
	led.colour_a = a;
	led.time_a = time_a;
	led.colour_b = b;
	led.time_b = time_b;
	led.phase_start = jiffies;
	enter(mode);
}

static void set_status_led(enum colour a, unsigned long time_a, enum colour b, unsigned long time_b)
{
	show(BLINK_A, a, time_a, b, time_b);
}

/* Shows one element of the current character, and returns how often the character repeats it. */
static int show_element(bool repeated)
{
	/* With the initial times this is 62 + 4 * 62 = 310 jiffies. */
	unsigned long long_pause = led.short_on + 4 * led.short_off;

	switch (led.character) {
	case '1' ... '9':
		show(ELEMENT_A, GREEN, led.short_on, DARK, led.short_off);
		/* The count excludes the element just shown: '3' returns 2 and flashes three times in all. */
		return led.character - '1';
	case '0':
		show(ELEMENT_A, GREEN, led.long_on, DARK, long_pause);
		return 0;
	case '.':
	case ':':
		show(ELEMENT_A, RED, led.short_on, DARK, long_pause);
		return 0;
	case '-':
		show(ELEMENT_A, BLUE, 63, DARK, repeated ? 38 : 63);
		return 5;
	case '*':
		/* Both halves are green, so 31 rounds look like one steady light. */
		show(ELEMENT_A, GREEN, 125, GREEN, 125);
		return 30;
	case ' ':
		show(ELEMENT_A, DARK, led.short_on, DARK, led.short_on);
		/* A space is itself a pause, so no further gap is to follow it. start_character sets the
		   flag before it calls here, and the other order would undo this. */
		led.in_character = false;
		return 0;
	default:
		led.mode = IDLE;
		return 0;
	}
}

static void start_character(int position)
{
	/* Wraps to the start at the terminating NUL. The pattern has at most 28 characters and its
	   last byte stays 0, so a position of 28 is still inside the array. */
	led.position = led.pattern[position] ? position : 0;
	led.character = led.pattern[led.position];
	led.in_character = true;
	led.repeats = show_element(false);
}

static void continue_pattern(void)
{
	if (led.repeats) {
		led.repeats--;
		/* The returned count is dropped, as repeats is already counting down. */
		show_element(true);
	} else if (led.in_character) {
		led.in_character = false;
		/* The gap is played as a dark element, with the initial times 125 + 250 jiffies; when it
		   ends, in_character is false and the next character starts. */
		show(ELEMENT_A, DARK, led.gap_a, DARK, led.gap_b);
	} else {
		start_character(led.position + 1);
	}
}

static void start_pattern(const char *text)
{
	size_t length = min_t(size_t, strcspn(text, "\n"), MAX_PATTERN);

	memset(led.pattern, 0, sizeof(led.pattern));
	memcpy(led.pattern, text, length);
	start_character(0);
}

static enum colour colour_of(char letter, char yellow)
{
	switch (letter) {
	case 'r':
		return RED;
	case 'g':
		return GREEN;
	case 'b':
		return BLUE;
	default:
		return letter == yellow ? YELLOW : DARK;
	}
}

/* The letters and the array run in parallel: "cs100" sets short_off to 100. Phases hold copies of
   their times, so a running blink keeps its old ones until the next command that shows something. */
static void set_time(char letter, const char *number)
{
	static const char letters[] = "sSlLiI";
	unsigned long *const times[] = { &led.short_off, &led.short_on, &led.long_off,
					 &led.long_on,	 &led.gap_b,	&led.gap_a };
	const char *found = strchr(letters, letter);

	/* strchr also finds the terminating NUL, for a command that ends after its "c"; that index
	   would lie past the end of times. */
	if (found && *found)
		*times[found - letters] = simple_strtoul(number, NULL, 10);
}

/* The command may run on into the next; the buffer ends with two NULs. */
static void run_command(const char *command)
{
	if (command[0] == 'F' && command[1] == 'S')
		show(FLASH, colour_of(command[2], 'y'), led.short_on, DARK, 0);
	else if (command[0] == 'B' && command[1] == 'S')
		set_status_led(colour_of(command[2], 'y'), led.short_on,
			       command[2] == ';' ? DARK : colour_of(command[3], 'Y'),
			       led.short_off);
	else if (command[0] == 'T')
		start_pattern(command + 2);
	else if (command[0] == 'c')
		set_time(command[1], command + 2);
}

static void run_commands(void)
{
	for (const char *command = led.commands; *command;) {
		run_command(command);
		command += strcspn(command, ";");
		if (*command)
			command++;
	}
	memset(led.commands, 0, sizeof(led.commands));
}

static bool phase_ends(unsigned long length)
{
	/* The unsigned difference stays right when jiffies wraps. Adding the length instead of taking
	   the current time keeps late runs of the work from adding up. */
	if (jiffies - led.phase_start <= length)
		return false;
	led.phase_start += length;
	return true;
}

/* At most one phase ends in each run of the work, so times below WORK_PERIOD do not make the LED
   change faster. */
static void step(void)
{
	switch (led.mode) {
	case BLINK_A:
	case ELEMENT_A:
		if (phase_ends(led.time_a))
			enter(led.mode == BLINK_A ? BLINK_B : ELEMENT_B);
		break;
	case BLINK_B:
		if (phase_ends(led.time_b))
			enter(BLINK_A);
		break;
	case FLASH:
		/* The flash ends by showing colour B, which is dark, in a mode that step leaves alone. */
		if (phase_ends(led.time_a))
			show(IDLE, led.colour_b, 0, DARK, 0);
		break;
	case ELEMENT_B:
		if (phase_ends(led.time_b))
			continue_pattern();
		break;
	case IDLE:
		break;
	}
}

static void led_work_run(struct work_struct *work)
{
	spin_lock(&led_lock);
	step();
	spin_unlock(&led_lock);
	schedule_delayed_work(&led_work, WORK_PERIOD);
}

static ssize_t morse_write(struct file *file, const char __user *buf, size_t count, loff_t *pos)
{
	char text[MAX_WRITE];

	if (count > MAX_WRITE)
		return -EINVAL;
	/* The copy may sleep, so it goes to the stack before the spinlock is taken. */
	if (copy_from_user(text, buf, count))
		return -EFAULT;
	spin_lock(&led_lock);
	memcpy(led.commands, text, count);
	run_commands();
	spin_unlock(&led_lock);
	return count;
}

static int morse_show(struct seq_file *file, void *unused)
{
	spin_lock(&led_lock);
	seq_puts(file, "This is the led driver speaking\n");
	seq_printf(file, "%s\n", led.commands);
	seq_printf(file, "short_time_off=%lu (jiffies)\n", led.short_off);
	seq_printf(file, "short_time_on= %lu (jiffies)\n", led.short_on);
	seq_printf(file, "long_time_off= %lu (jiffies)\n", led.long_off);
	seq_printf(file, "long_time_on=  %lu (jiffies)\n", led.long_on);
	seq_printf(file, "str=|%s|\n", led.pattern);
	seq_printf(file, "curr_char=|%c|\n", led.character);
	seq_printf(file, "char_seq=|%d|\n", led.repeats);
	seq_printf(file, "str_ptr=|%d|\n", led.position);
	spin_unlock(&led_lock);
	return 0;
}

static int morse_open(struct inode *inode, struct file *file)
{
	return single_open(file, morse_show, NULL);
}

static const struct proc_ops morse_ops = {
	.proc_open = morse_open,
	.proc_read = seq_read,
	.proc_write = morse_write,
	.proc_lseek = seq_lseek,
	.proc_release = single_release,
};

static int __init ledmorse_init(void)
{
	log_exec();
	/* Clears the rest of the state too, including the command buffer. IDLE leaves the green light
	   set below untouched until a command comes. */
	led = (struct led){
		.mode = IDLE,
		.short_off = 62,
		.short_on = 62,
		.long_off = 125,
		.long_on = 125,
		.gap_b = 250,
		.gap_a = 125,
	};
	light(DARK);
	light(GREEN);

	proc = proc_create(PROC_NAME, 0644, NULL, &morse_ops);
	if (proc)
		pr_info("/proc/%s created\n", PROC_NAME);
	else
		pr_err("Error: Could not initialize /proc/%s\n", PROC_NAME);
	INIT_DELAYED_WORK(&led_work, led_work_run);
	schedule_delayed_work(&led_work, WORK_PERIOD);
	return 0;
}

static void __exit ledmorse_exit(void)
{
	log_exec();
	proc_remove(proc);
	/* Cancels the work even though it queues itself again. The proc file is gone and no step can
	   run after this, so the green light stays. */
	cancel_delayed_work_sync(&led_work);
	light(DARK);
	light(GREEN);
}

module_init(ledmorse_init);
module_exit(ledmorse_exit);
MODULE_DESCRIPTION("Front LED");
MODULE_LICENSE("GPL");
