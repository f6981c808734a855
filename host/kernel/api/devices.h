// The driver model: devices, buses, drivers, classes and their attributes; platform devices; firmware.
#pragma once

#include "host/kernel/api/basics.h"

// Gives drivers the records they fill in with names and callbacks, and the calls that hand these
// to the driver model. As in Linux, a bus pairs devices with drivers through match, after which
// probe and remove bracket the time that a driver serves a device. The general records are
// embedded in special ones, such as struct device in a platform device, and container_of leads
// from the inner one back to the outer. Registration, creation and requests have counterparts that
// undo them, and a driver calls these in the reverse order, children before parents.
struct device;
struct device_driver;
struct device_node;
struct file;
struct kobj_uevent_env;

// Carries a device's name and reference count. The sysfs calls take this part rather than the
// device, so drivers pass &dev->kobj.
struct kobject {
  char* name;
  int references;
};

struct of_device_id {
  const char* compatible;
  const void* data;
};

// As in Linux, match gives nonzero when the driver suits the device, and uevent adds its variables
// to the event with add_uevent_var.
struct bus_type {
  const char* name;
  int (*match)(struct device* dev, struct device_driver* driver);
  int (*uevent)(struct device* dev, struct kobj_uevent_env* env);
};

struct device_driver {
  const char* name;
  struct bus_type* bus;
  struct module* owner;
  const struct of_device_id* of_match_table;
  bool suppress_bind_attrs;
  int (*probe)(struct device* dev);
  int (*remove)(struct device* dev);
};

// "struct class" to the drivers.
struct device_class {
  const char* name;
  int (*dev_uevent)(struct device* dev, struct kobj_uevent_env* env);
};

// Usually embedded in a larger record. As in Linux, release runs when the last reference goes,
// which can be later than device_unregister, so the memory around the device must last until then.
struct device {
  struct kobject kobj;
  const char* init_name;
  struct device* parent;
  struct bus_type* bus;
  struct device_class* device_class;
  struct device_driver* driver;
  struct device_node* of_node;
  void* driver_data;
  dev_t devt;
  void (*release)(struct device* dev);
};

// Right only for a kobject that is the kobj of a struct device; a bin_attribute's write uses it to
// find its device.
#define kobj_to_dev(object) container_of(object, struct device, kobj)

static inline const char* dev_name(const struct device* dev) {
  // A name in the kobject wins over init_name; with neither the result is NULL.
  return dev->kobj.name ? dev->kobj.name : dev->init_name;
}
static inline void* dev_get_drvdata(const struct device* dev) { return dev->driver_data; }
static inline void dev_set_drvdata(struct device* dev, void* data) { dev->driver_data = data; }

KERNEL_API int dev_set_name(struct device* dev, const char* format, ...) KERNEL_PRINTF(2);
KERNEL_API int device_register(struct device* dev);
// Unbinds the device's driver, if it has one.
KERNEL_API void device_release_driver(struct device* dev);
// Panics while the device has children: they go first.
KERNEL_API void device_unregister(struct device* dev);
KERNEL_API struct device* get_device(struct device* dev);
// This may drop the last reference, so the caller must not use the device afterwards unless it
// holds another.
KERNEL_API void put_device(struct device* dev);
// As in Linux, a nonzero result of visit ends the walk and becomes the result of the call; visit
// returns 0 to go on.
KERNEL_API int device_for_each_child(struct device* parent, void* data, int (*visit)(struct device*, void*));

KERNEL_API int bus_register(struct bus_type* bus);
KERNEL_API void bus_unregister(struct bus_type* bus);
KERNEL_API int bus_for_each_dev(struct bus_type* bus, struct device* unused_start, void* data,
                                int (*visit)(struct device*, void*));
KERNEL_API struct device* bus_find_device_by_name(struct bus_type* bus, struct device* unused_start,
                                                  const char* name);
KERNEL_API int driver_register(struct device_driver* driver);
KERNEL_API void driver_unregister(struct device_driver* driver);

KERNEL_API struct device_class* class_create(struct module* owner, const char* name);
KERNEL_API void class_destroy(struct device_class* device_class);
KERNEL_API struct device* device_create(struct device_class* device_class, struct device* parent, dev_t devt,
                                        void* data, const char* format, ...) KERNEL_PRINTF(5);
KERNEL_API int add_uevent_var(struct kobj_uevent_env* env, const char* format, ...) KERNEL_PRINTF(2);

struct attribute {
  const char* name;
  umode_t mode;
};

// The array points to the attr inside each device_attribute, from which the outer record is found,
// so attributes of another kind do not belong here. There is no count beside it: as in Linux, a
// NULL ends it.
struct attribute_group {
  struct attribute** attrs;  // of device attributes
};

// As in Linux, show fills buf, which is one page, and returns the length. The store callback
// returns the bytes it used, normally count, or a negative errno.
struct device_attribute {
  struct attribute attr;
  ssize_t (*show)(struct device* dev, struct device_attribute* attr, char* buf);
  ssize_t (*store)(struct device* dev, struct device_attribute* attr, const char* buf, size_t count);
};

struct bus_attribute {
  struct attribute attr;
  ssize_t (*show)(struct bus_type* bus, char* buf);
  ssize_t (*store)(struct bus_type* bus, const char* buf, size_t count);
};

// There is no store, so a driver's attribute can only be read.
struct driver_attribute {
  struct attribute attr;
  ssize_t (*show)(struct device_driver* driver, char* buf);
};

// Contents can arrive in several writes, and offset tells where each piece belongs, so write must
// not take one call for the whole.
struct bin_attribute {
  struct attribute attr;
  size_t size;
  ssize_t (*write)(struct file* file, struct kobject* object, struct bin_attribute* attr, char* buf,
                   loff_t offset, size_t count);
};

KERNEL_API int device_create_file(struct device* dev, const struct device_attribute* attribute);
KERNEL_API void device_remove_file(struct device* dev, const struct device_attribute* attribute);
KERNEL_API int sysfs_create_group(struct kobject* object, const struct attribute_group* group);
KERNEL_API void sysfs_remove_group(struct kobject* object, const struct attribute_group* group);
KERNEL_API int sysfs_create_bin_file(struct kobject* object, const struct bin_attribute* attribute);
KERNEL_API void sysfs_remove_bin_file(struct kobject* object, const struct bin_attribute* attribute);
KERNEL_API int bus_create_file(struct bus_type* bus, struct bus_attribute* attribute);
KERNEL_API void bus_remove_file(struct bus_type* bus, struct bus_attribute* attribute);
KERNEL_API int driver_create_file(struct device_driver* driver, const struct driver_attribute* attribute);
KERNEL_API void driver_remove_file(struct device_driver* driver, const struct driver_attribute* attribute);

#define IORESOURCE_MEM 0x200
#define IORESOURCE_IRQ 0x400

struct resource {
  resource_size_t start, end;
  const char* name;
  unsigned long flags;
};

// The end is inclusive, hence the 1: 0x1000 to 0x10ff is 0x100 bytes. A range over all 32 bits
// would wrap to 0.
static inline resource_size_t resource_size(const struct resource* res) { return res->end - res->start + 1; }

struct platform_device {
  const char* name;
  int id;
  struct device dev;
  unsigned int num_resources;
  struct resource* resource;
};

// The callbacks here take the platform device, while those of the embedded driver take its inner
// struct device. A platform driver sets the outer ones, and gives its name and match table in the
// inner record.
struct platform_driver {
  int (*probe)(struct platform_device* pdev);
  int (*remove)(struct platform_device* pdev);
  struct device_driver driver;
};

KERNEL_API int platform_driver_register(struct platform_driver* driver);
KERNEL_API void platform_driver_unregister(struct platform_driver* driver);
KERNEL_API struct platform_device* platform_device_register_simple(const char* name, int id,
                                                                   const struct resource* resources,
                                                                   unsigned int count);
KERNEL_API void platform_device_unregister(struct platform_device* pdev);
// The index counts only resources of the given type, as in Linux: among a memory range, an
// interrupt and another memory range, index 1 of IORESOURCE_MEM is the third entry.
KERNEL_API struct resource* platform_get_resource(struct platform_device* pdev, unsigned int type,
                                                  unsigned int index);
// Gives the interrupt's number, or a negative errno, so keep the result signed until it has been
// checked.
KERNEL_API int platform_get_irq(struct platform_device* pdev, unsigned int index);

struct firmware {
  size_t size;
  const u8* data;
};

// After a result of 0 the data stays valid until release_firmware, so a driver that needs it
// longer copies it.
KERNEL_API int request_firmware(const struct firmware** firmware, const char* name, struct device* dev);
KERNEL_API void release_firmware(const struct firmware* firmware);
