// Types, error pointers, the log, memory and modules.
#pragma once

#include <stdarg.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

#ifdef __cplusplus
#define KERNEL_API extern "C"
#else
#define KERNEL_API extern
#endif

#define KERNEL_PRINTF(format_index) __attribute__((format(printf, format_index, format_index + 1)))

typedef uint8_t u8;
typedef uint16_t u16;
typedef uint32_t u32;
typedef unsigned long long u64;
typedef int8_t s8;
typedef int16_t s16;
typedef int32_t s32;
typedef long long s64;
typedef u32 phys_addr_t;
typedef u32 resource_size_t;
typedef unsigned short umode_t;

#define ERESTARTSYS 512
#define KERNEL_PAGE_SIZE 4096

#define container_of(pointer, type, member) ((type*)((char*)(pointer)-offsetof(type, member)))

static inline void* ERR_PTR(long error) { return (void*)error; }
static inline long PTR_ERR(const void* pointer) { return (long)pointer; }
static inline bool IS_ERR(const void* pointer) { return (unsigned long)pointer >= (unsigned long)-4095; }

// A text may start with its level, KERN_ERR and the like.
KERNEL_API int printk(const char* format, ...) KERNEL_PRINTF(1);
KERNEL_API int vprintk(const char* format, va_list arguments) __attribute__((format(printf, 1, 0)));
KERNEL_API void panic(const char* format, ...) KERNEL_PRINTF(1) __attribute__((noreturn));

KERNEL_API int scnprintf(char* buffer, size_t size, const char* format, ...) KERNEL_PRINTF(3);
KERNEL_API ssize_t strscpy(char* to, const char* from, size_t size);

typedef enum { GFP_KERNEL, GFP_ATOMIC } gfp_t;

KERNEL_API void* kmalloc(size_t size, gfp_t flags);
KERNEL_API void* kzalloc(size_t size, gfp_t flags);
KERNEL_API void* kmemdup(const void* original, size_t size, gfp_t flags);
KERNEL_API void kfree(const void* memory);

// All modules are in one program. Their variables keep their values from one load to the next.
struct module;
KERNEL_API void set_module_init(const char* module, int (*init)(void));
KERNEL_API void set_module_exit(const char* module, void (*exit)(void));
