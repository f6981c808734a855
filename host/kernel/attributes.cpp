// The files of /sys, and the register that those of /proc are in too.
#include <cerrno>
#include <map>

#include "host/kernel/internal.h"
#include "host/kernel/user_space.h"

namespace kernel {
namespace {

// Both masks hold the bits of owner, group and others, and one set bit is enough: 0200 & 0222 is
// not 0, so such a file can be written.
constexpr umode_t kReadable = 0444;
constexpr umode_t kWritable = 0222;

// Keyed by the full path. RemoveAttributesBelow depends on the map being sorted.
std::map<std::string, Attribute> attributes;

// Worked out afresh for adding and for removing, so the name and the parents of the owner must not
// change in between, or the removal misses the entry.
std::string PathOf(const auto* owner, const auto* attribute) {
  return FolderOf(owner) + '/' + attribute->attr.name;
}

// `arguments` are those that the attribute's functions take before the buffer.
auto Shower(auto show, auto... arguments) {
  // Captures the pointers, not what they point to, so the owner and its attribute must outlive the
  // entry.
  return [=](std::string& text) -> long {
    // The function gets no size and may fill a whole page, which is also the room that sysfs_emit
    // counts on.
    text.resize(KERNEL_PAGE_SIZE);
    const long length = show ? show(arguments..., text.data()) : -EIO;
    // Cuts the page to what was written. An error leaves the text empty and is still returned as
    // it is.
    text.resize(std::max(length, 0L));
    return length;
  };
}

auto Storer(auto store, auto... arguments) {
  // The offset is ignored: a text longer than a page reaches the driver as separate calls, each
  // with a string of its own.
  return [=](std::span<char> bytes, size_t) -> long {
    const std::string text{bytes.begin(), bytes.end()};  // drivers count on a NUL after it
    return store ? store(arguments..., text.c_str(), text.size()) : -EIO;
  };
}

// Holds only for an attribute embedded in a device_attribute, so the groups below may list no
// other kind.
const device_attribute* AsDeviceAttribute(attribute* attr) {
  return container_of(attr, device_attribute, attr);
}

}  // namespace

// An entry that is already there stays as it was, and the caller gets -EEXIST.
int AddAttribute(const std::string& path, Attribute attribute) {
  return attributes.emplace(path, std::move(attribute)).second ? 0 : -EEXIST;
}

void RemoveAttribute(const std::string& path) { attributes.erase(path); }

void RemoveAttributesBelow(const std::string& folder) {
  // '/' + 1 is '0', the character that sorts right after the slash. For "/sys/a" the range runs
  // from "/sys/a/" to "/sys/a0", so it takes "/sys/a/x" and "/sys/a/b/c" but not "/sys/ab".
  attributes.erase(attributes.lower_bound(folder + '/'), attributes.lower_bound(folder + char{'/' + 1}));
}

bool AttributeExists(const std::string& path) { return attributes.contains(path); }

// Both call a copy, as the attribute may be removed while its function sleeps.
long ReadAttribute(const std::string& path, std::string& text) {
  if (!AttributeExists(path)) return -ENOENT;
  const Attribute attribute = attributes.at(path);
  return attribute.mode & kReadable ? attribute.read(text) : -EACCES;
}

long WriteAttribute(const std::string& path, std::string bytes) {
  size_t offset = 0;
  // The body runs at least once, so that even an empty write reports a missing file or a refused
  // permission.
  do {
    // Looked up again for each piece, since the write before may have slept while the attribute
    // was removed.
    if (!AttributeExists(path)) return -ENOENT;
    const Attribute attribute = attributes.at(path);
    if (!(attribute.mode & kWritable)) return -EACCES;
    if (bytes.empty()) break;
    const size_t count = std::min<size_t>(bytes.size() - offset, KERNEL_PAGE_SIZE);
    const long taken = attribute.write({&bytes[offset], count}, offset);
    // A function that takes nothing would keep the loop going for ever, so 0 counts as an error.
    if (taken <= 0) return taken < 0 ? taken : -EIO;
    // What was not taken is offered again: if 10 of 100 bytes are taken, the next call gets the
    // other 90 at offset 10.
    offset += taken;
  } while (offset < bytes.size());
  return static_cast<long>(offset);
}

}  // namespace kernel

using kernel::AddAttribute;
using kernel::PathOf;
using kernel::RemoveAttribute;
using kernel::Shower;
using kernel::Storer;

int device_create_file(device* dev, const device_attribute* attribute) {
  // The drivers' functions take a pointer that is not const.
  auto* self = const_cast<device_attribute*>(attribute);
  return AddAttribute(PathOf(dev, self),
                      {self->attr.mode, Shower(self->show, dev, self), Storer(self->store, dev, self)});
}

void device_remove_file(device* dev, const device_attribute* attribute) {
  RemoveAttribute(PathOf(dev, attribute));
}

// The list must end with a null pointer. The first error ends the loop and is returned.
int sysfs_create_group(kobject* object, const attribute_group* group) {
  int error = 0;
  for (attribute** attr = group->attrs; *attr && !error; ++attr) {
    error = device_create_file(kobj_to_dev(object), kernel::AsDeviceAttribute(*attr));
  }
  return error;
}

void sysfs_remove_group(kobject* object, const attribute_group* group) {
  for (attribute** attr = group->attrs; *attr; ++attr) {
    device_remove_file(kobj_to_dev(object), kernel::AsDeviceAttribute(*attr));
  }
}

int sysfs_create_bin_file(kobject* object, const bin_attribute* attribute) {
  auto* self = const_cast<bin_attribute*>(attribute);
  const auto write = [object, self](std::span<char> bytes, size_t offset) -> long {
    // With a size of 100, 20 bytes at offset 90 are cut to 10. Once those are taken,
    // WriteAttribute comes back with the rest at offset 100 and gets -EFBIG.
    if (offset >= self->size) return -EFBIG;
    // The file argument is null, so the driver's function must do without it.
    return self->write(nullptr, object, self, bytes.data(), static_cast<loff_t>(offset),
                       std::min(bytes.size(), self->size - offset));
  };
  // The mode is fixed to writing, so ReadAttribute refuses with -EACCES before it would call the
  // empty `read`.
  return AddAttribute(PathOf(kobj_to_dev(object), self), {.mode = kernel::kWritable, .write = write});
}

void sysfs_remove_bin_file(kobject* object, const bin_attribute* attribute) {
  RemoveAttribute(PathOf(kobj_to_dev(object), attribute));
}

// The functions of a bus attribute are given the bus alone, not the attribute.
int bus_create_file(bus_type* bus, bus_attribute* attribute) {
  return AddAttribute(PathOf(bus, attribute),
                      {attribute->attr.mode, Shower(attribute->show, bus), Storer(attribute->store, bus)});
}

void bus_remove_file(bus_type* bus, bus_attribute* attribute) { RemoveAttribute(PathOf(bus, attribute)); }

int driver_create_file(device_driver* driver, const driver_attribute* attribute) {
  // `write` stays empty, and the mode keeps WriteAttribute from calling it.
  return AddAttribute(PathOf(driver, attribute),
                      {.mode = kernel::kReadable, .read = Shower(attribute->show, driver)});
}

void driver_remove_file(device_driver* driver, const driver_attribute* attribute) {
  RemoveAttribute(PathOf(driver, attribute));
}
