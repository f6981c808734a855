// Character devices, /proc entries and the way to user space's memory.
#pragma once

#include <sys/epoll.h>

#include "host/kernel/api/basics.h"
#include "host/kernel/api/tasks.h"

#define MINORBITS 20
#define MKDEV(major, minor) ((dev_t)(major) << MINORBITS | (minor))
#define MAJOR(devt) ((unsigned int)((devt) >> MINORBITS))
#define MINOR(devt) ((unsigned int)((devt) & ((1u << MINORBITS) - 1)))

struct inode {
  dev_t i_rdev;
  struct cdev* i_cdev;
  void* proc_data;  // what proc_create_data was given
};

struct file {
  struct inode* f_inode;
  unsigned int f_flags;
  loff_t f_pos;
  void* private_data;
};

typedef struct poll_table_struct poll_table;
typedef unsigned int __poll_t;

struct file_operations {
  struct module* owner;
  int (*open)(struct inode* inode, struct file* file);
  int (*release)(struct inode* inode, struct file* file);
  loff_t (*llseek)(struct file* file, loff_t offset, int whence);
  ssize_t (*read)(struct file* file, char* buf, size_t count, loff_t* position);
  ssize_t (*write)(struct file* file, const char* buf, size_t count, loff_t* position);
  __poll_t (*poll)(struct file* file, poll_table* table);
  long (*unlocked_ioctl)(struct file* file, unsigned int cmd, unsigned long arg);
};

// As in Linux, a file that is open holds its cdev from before open until after release, and its operations
// are still called after cdev_del. A cdev of cdev_alloc is freed with its last reference; one that a record
// embeds must outlive the files, which is the record's business.
struct cdev {
  struct module* owner;
  const struct file_operations* ops;
  dev_t dev;
  unsigned int count;
  bool allocated;
  int references;
};

KERNEL_API int register_chrdev(unsigned int major, const char* name, const struct file_operations* ops);
KERNEL_API void unregister_chrdev(unsigned int major, const char* name);
KERNEL_API int register_chrdev_region(dev_t first, unsigned int count, const char* name);
KERNEL_API int alloc_chrdev_region(dev_t* first, unsigned int first_minor, unsigned int count,
                                   const char* name);
KERNEL_API void unregister_chrdev_region(dev_t first, unsigned int count);
KERNEL_API struct cdev* cdev_alloc(void);
KERNEL_API void cdev_init(struct cdev* cdev, const struct file_operations* ops);
KERNEL_API int cdev_add(struct cdev* cdev, dev_t first, unsigned int count);
KERNEL_API void cdev_del(struct cdev* cdev);

KERNEL_API loff_t default_llseek(struct file* file, loff_t offset, int whence);
KERNEL_API void poll_wait(struct file* file, wait_queue_head_t* queue, poll_table* table);

// User space has no memory but the buffer of the call under way. They return the bytes not copied.
KERNEL_API unsigned long copy_from_user(void* to, const void* from, unsigned long count);
KERNEL_API unsigned long copy_to_user(void* to, const void* from, unsigned long count);

struct seq_file;
struct proc_dir_entry;

struct proc_ops {
  int (*proc_open)(struct inode* inode, struct file* file);
  ssize_t (*proc_read)(struct file* file, char* buf, size_t count, loff_t* position);
  ssize_t (*proc_write)(struct file* file, const char* buf, size_t count, loff_t* position);
  loff_t (*proc_lseek)(struct file* file, loff_t offset, int whence);
  int (*proc_release)(struct inode* inode, struct file* file);
};

KERNEL_API struct proc_dir_entry* proc_create(const char* name, umode_t mode,
                                              struct proc_dir_entry* no_parent, const struct proc_ops* ops);
KERNEL_API struct proc_dir_entry* proc_create_data(const char* name, umode_t mode,
                                                   struct proc_dir_entry* no_parent,
                                                   const struct proc_ops* ops, void* data);
static inline void* pde_data(const struct inode* inode) { return inode->proc_data; }
KERNEL_API struct proc_dir_entry* proc_create_single(const char* name, umode_t mode,
                                                     struct proc_dir_entry* no_parent,
                                                     int (*show)(struct seq_file*, void*));
KERNEL_API void proc_remove(struct proc_dir_entry* entry);

KERNEL_API int single_open(struct file* file, int (*show)(struct seq_file*, void*), void* unused_data);
KERNEL_API int single_release(struct inode* inode, struct file* file);
KERNEL_API ssize_t seq_read(struct file* file, char* buf, size_t count, loff_t* position);
KERNEL_API void seq_printf(struct seq_file* file, const char* format, ...) KERNEL_PRINTF(2);
