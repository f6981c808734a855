// Registers, interrupts, the device tree, GPIO lines, I2C and SPI.
#pragma once

#include "host/kernel/api/basics.h"
#include "host/kernel/api/devices.h"

// The result is good for the accessors only, and only within the size asked for.
KERNEL_API void* ioremap(phys_addr_t start, size_t size);
KERNEL_API void iounmap(void* window);
// The accessors order each access after the ones before it. Those without barriers are the board's: their
// writes are posted until an ordered access or the end of the context's turn, and their reads go past them.
KERNEL_API u16 ioread16be(const void* address);
KERNEL_API void iowrite16be(u16 value, void* address);
KERNEL_API u32 ioread32be(const void* address);
KERNEL_API void iowrite32be(u32 value, void* address);
KERNEL_API u16 __raw_readw(const void* address);
// To be sure that a write has arrived, follow it with an ordered access such as ioread16be;
// __raw_readw will not do, since it can overtake the write.
KERNEL_API void __raw_writew(u16 value, void* address);

// Takes a length, whereas struct resource holds an inclusive end; resource_size converts. The
// release must name the same start and size.
KERNEL_API struct resource* request_mem_region(resource_size_t start, resource_size_t size, const char* name);
KERNEL_API void release_mem_region(resource_size_t start, resource_size_t size);

typedef enum { IRQ_NONE, IRQ_HANDLED } irqreturn_t;

#define IRQF_TRIGGER_LOW 0x08

// The data pointer is handed to the handler at each interrupt and, as in Linux, also identifies it
// to free_irq, which must get the same one. Whatever it points to must outlive the registration.
KERNEL_API int request_irq(unsigned int irq, irqreturn_t (*handler)(int irq, void* data), unsigned long flags,
                           const char* name, void* data);
KERNEL_API void free_irq(unsigned int irq, void* data);

struct device_node {
  const char* name;
};

KERNEL_API struct device_node* of_find_compatible_node(struct device_node* unused_from,
                                                       const char* unused_type, const char* compatible);
// Start with a previous of NULL and pass each result back in to get the next child; NULL ends the
// walk.
KERNEL_API struct device_node* of_get_next_child(const struct device_node* parent,
                                                 struct device_node* previous);
KERNEL_API void* of_iomap(struct device_node* node, int index);
KERNEL_API unsigned int irq_of_parse_and_map(struct device_node* node, int index);
KERNEL_API int of_address_to_resource(struct device_node* node, int index, struct resource* res);
// Gives the matching table entry, not just a yes, so that a driver can reach the data it keeps
// there for that variant.
KERNEL_API const struct of_device_id* of_match_device(const struct of_device_id* matches,
                                                      const struct device* dev);
// A failure is a negative errno. Check it before gpio_request, whose unsigned parameter would turn
// it into a huge line number.
KERNEL_API int of_get_named_gpio(const struct device_node* node, const char* property, int index);

struct gpio_desc;

KERNEL_API int gpio_request(unsigned int gpio, const char* label);
KERNEL_API void gpio_free(unsigned int gpio);
KERNEL_API struct gpio_desc* gpio_to_desc(unsigned int gpio);
KERNEL_API int desc_to_gpio(const struct gpio_desc* line);
KERNEL_API int gpiod_direction_input(struct gpio_desc* line);
// The value is the level the line starts with as an output, so no wrong level appears in between.
// Raw means the electrical level, without regard to active-low.
KERNEL_API int gpiod_direction_output_raw(struct gpio_desc* line, int value);
KERNEL_API int gpiod_get_raw_value(const struct gpio_desc* line);
KERNEL_API void gpiod_set_raw_value(struct gpio_desc* line, int value);
KERNEL_API int gpiod_set_raw_array_value(unsigned int count, struct gpio_desc** lines, void* unused_info,
                                         unsigned long* values);

struct i2c_client {
  unsigned short addr;
  struct device dev;
};

KERNEL_API struct i2c_client* of_find_i2c_device_by_node(struct device_node* node);

#define SPI_MODE_0 0

struct spi_controller {
  int (*transfer)(const u8* command, size_t command_size, u8* answer, size_t answer_size);
};

struct spi_device {
  struct spi_controller* controller;
};

struct spi_board_info {
  const char* modalias;
  const void* platform_data;
  u32 max_speed_hz;
  u16 chip_select;
  u32 mode;
};

KERNEL_API struct spi_device* spi_new_device(struct spi_controller* controller, struct spi_board_info* info);
KERNEL_API void spi_unregister_device(struct spi_device* spi);
// Sends the whole command before it reads the answer, so the two sizes are independent and either
// phase's bytes stay out of the other's buffer.
KERNEL_API int spi_write_then_read(struct spi_device* spi, const void* command, unsigned int command_size,
                                   void* answer, unsigned int answer_size);

// Nothing here makes use of a flash chip's partitions.
#define MTD_WRITEABLE 0x400
// In the unsigned 64-bit offset this becomes the largest value, which no real offset reaches. In
// Linux it puts the partition right behind the previous one.
#define MTDPART_OFS_APPEND (-1)
#define MTDPART_SIZ_FULL 0

struct mtd_partition {
  const char* name;
  u64 offset, size;
  // Flags set here are taken away from the partition, so MTD_WRITEABLE makes it read-only.
  u32 mask_flags;
};

struct flash_platform_data {
  const char* name;
  struct mtd_partition* parts;
  unsigned int nr_parts;
  const char* type;
};
