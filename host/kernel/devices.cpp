// Devices, their binding to drivers, and their hot-plug events.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "host/kernel/api/files.h"
#include "host/kernel/internal.h"
#include "host/kernel/user_space.h"
#include "lib/qsf/text.h"

// Drivers fill it through add_uevent_var and need not know that there is a C++ map inside.
struct kobj_uevent_env {
  kernel::Uevent variables;
};

namespace kernel {
namespace {

std::vector<device*> devices;  // those that are registered, the oldest first
// In the order of registration, which decides who is offered a new device first.
std::vector<device_driver*> drivers;
std::function<void(const Uevent&)> uevent_listener;

bool IsRegistered(const device* dev) { return std::ranges::find(devices, dev) != devices.end(); }

// Stops at the first result that is not 0. `visit` may register and unregister devices.
int ForEachDevice(const std::function<int(device*)>& visit) {
  // Works on a copy, since `visit` may change the list. The references keep each device in memory
  // until the end, even if it is unregistered on the way.
  const std::vector<device*> all = devices;
  std::ranges::for_each(all, get_device);
  int result = 0;
  for (device* dev : all) {
    // Passes over devices that were unregistered by an earlier visit. Those registered meanwhile
    // are not in the copy and are not visited.
    if (result == 0 && IsRegistered(dev)) result = visit(dev);
  }
  std::ranges::for_each(all, put_device);
  return result;
}

std::string NodeOf(const device* dev) { return std::string{"/dev/"} + dev_name(dev); }

void Announce(device* dev, const char* action) {
  // A device with neither bus nor class has no subsystem to name, so it is not announced.
  if (!uevent_listener || (!dev->bus && !dev->device_class)) return;
  kobj_uevent_env env{{{"ACTION", action},
                       {"DEVPATH", FolderOf(dev).substr(strlen("/sys"))},
                       {"SUBSYSTEM", dev->bus ? dev->bus->name : dev->device_class->name}}};
  // A device number of 0 means that the device has no node.
  if (dev->devt) {
    env.variables["DEVNAME"] = NodeOf(dev);
    env.variables["MINOR"] = std::to_string(MINOR(dev->devt));
  }
  // The bus comes before the class when a device has both.
  const auto add_variables = dev->bus ? dev->bus->uevent : dev->device_class->dev_uevent;
  // A result other than 0 from the callback suppresses the event.
  if (!add_variables || add_variables(dev, &env) == 0) uevent_listener(env.variables);
}

void TryToBind(device* dev, device_driver* driver) {
  // A bound device keeps its driver. The buses are compared first, so that `match` is asked only
  // about a driver of its own bus.
  if (dev->driver || dev->bus != driver->bus || !dev->bus->match(dev, driver)) return;
  // Set before the probe, so that the probe can already reach its driver through the device.
  dev->driver = driver;
  const int error = driver->probe ? driver->probe(dev) : 0;
  if (error == 0) return;
  printk("%s: probe of %s failed with error %d\n", driver->name, dev_name(dev), error);
  // Undone so that another driver may still take the device, and so that no data of the failed
  // probe is left for it.
  dev->driver = nullptr;
  dev->driver_data = nullptr;
}

void Unbind(device* dev) {
  // `remove` runs first, as it may still need the driver's data that is cleared below.
  if (dev->driver && dev->driver->remove) dev->driver->remove(dev);
  dev->driver = nullptr;
  dev->driver_data = nullptr;
}

}  // namespace

std::string FolderOf(const device* dev) {
  // Climbs to the root first: a device "b" whose parent is "a" lies in "/sys/devices/a/b".
  return (dev->parent ? FolderOf(dev->parent) : "/sys/devices") + '/' + dev_name(dev);
}

std::string FolderOf(const bus_type* bus) { return std::string{"/sys/bus/"} + bus->name; }
std::string FolderOf(const device_driver* driver) {
  return FolderOf(driver->bus) + "/drivers/" + driver->name;
}

void SetUeventListener(std::function<void(const Uevent&)> listener) { uevent_listener = std::move(listener); }

void TriggerUevents() {
  // Walks the list itself and not a copy, so neither the listener nor a uevent callback may
  // register or unregister devices here.
  for (device* dev : devices) Announce(dev, "change");
}

}  // namespace kernel

using kernel::FolderOf;
using kernel::ForEachDevice;

int dev_set_name(device* dev, const char* format, ...) {
  // The old name is freed before the new one is formatted, so the arguments must not point into
  // it. For the first name this frees a null pointer, which does nothing.
  free(dev->kobj.name);
  dev->kobj.name = strdup(FORMAT_ARGUMENTS(format).c_str());
  return 0;
}

device* get_device(device* dev) {
  if (dev) ++dev->kobj.references;
  return dev;
}

void put_device(device* dev) {
  if (!dev || --dev->kobj.references > 0) return;
  // The name and the parent are fetched before `release`, which may free the device itself.
  char* name = dev->kobj.name;
  device* parent = dev->parent;
  dev->release(dev);
  free(name);
  // Gives back the reference that device_register took on the parent, which may in turn release
  // the parent and so on upwards.
  put_device(parent);
}

int device_register(device* dev) {
  might_sleep();
  // This one reference belongs to whoever registers the device, and device_unregister gives it
  // back.
  dev->kobj.references = 1;
  // Taken before anything can fail, so that put_device is the right way to clean up after an error
  // too, as device_create does.
  get_device(dev->parent);
  // Two devices with one name under one parent would share a folder in /sys. Under different
  // parents the name may repeat.
  const auto is_namesake = [dev](const device* other) {
    return other->parent == dev->parent && strcmp(dev_name(other), dev_name(dev)) == 0;
  };
  if (std::ranges::any_of(kernel::devices, is_namesake)) return -EEXIST;

  // The device is listed before it is announced and probed, so that a listener or a probe that
  // searches for it finds it.
  kernel::devices.push_back(dev);
  if (dev->devt) kernel::MakeNode(kernel::NodeOf(dev), MAJOR(dev->devt), MINOR(dev->devt));
  kernel::Announce(dev, "add");
  // Goes over a copy, as a probe may register drivers of its own. A failed probe does not fail the
  // registration.
  for (device_driver* driver : std::vector{kernel::drivers}) kernel::TryToBind(dev, driver);
  return 0;
}

// The device stays registered, so a driver that is registered later can bind to it.
void device_release_driver(device* dev) {
  might_sleep();
  kernel::Unbind(dev);
}

void device_unregister(device* dev) {
  might_sleep();
  // The paths of the children run through this device, so they have to go first.
  if (std::ranges::any_of(kernel::devices, [dev](const device* other) { return other->parent == dev; }))
    panic("%s is deleted before its children", dev_name(dev));
  // Taken off the list before the driver's `remove` runs, so that searches and visits started from
  // there no longer meet it.
  if (std::erase(kernel::devices, dev) == 0) panic("%s is not registered", dev_name(dev));
  kernel::Unbind(dev);
  if (dev->devt) kernel::RemoveNode(kernel::NodeOf(dev));
  kernel::Announce(dev, "remove");
  // The folder is built from the name, so this must come before the last reference is given back.
  kernel::RemoveAttributesBelow(FolderOf(dev));
  put_device(dev);
}

int device_for_each_child(device* parent, void* data, int (*visit)(device*, void*)) {
  // Visits direct children only; 0 from `visit` means go on, and anything else ends the walk and
  // is returned.
  return ForEachDevice([=](device* dev) { return dev->parent == parent ? visit(dev, data) : 0; });
}

int bus_register(bus_type*) { return 0; }

void bus_unregister(bus_type* bus) {
  // Devices point to their bus, so none may be left when it goes.
  if (std::ranges::count(kernel::devices, bus, &device::bus) > 0)
    panic("bus %s still has devices", bus->name);
  kernel::RemoveAttributesBelow(FolderOf(bus));
}

int bus_for_each_dev(bus_type* bus, device*, void* data, int (*visit)(device*, void*)) {
  return ForEachDevice([=](device* dev) { return dev->bus == bus ? visit(dev, data) : 0; });
}

// The device comes with a reference that the caller must give back with put_device. The starting
// point is ignored, and the oldest match wins.
device* bus_find_device_by_name(bus_type* bus, device*, const char* name) {
  for (device* dev : kernel::devices) {
    if (dev->bus == bus && strcmp(dev_name(dev), name) == 0) return get_device(dev);
  }
  return nullptr;
}

int driver_register(device_driver* driver) {
  if (std::ranges::count(kernel::drivers, driver) > 0) return -EBUSY;
  if (kernel::CallFails(kernel::Failing::kDriverRegister)) return -ENOMEM;
  kernel::drivers.push_back(driver);
  // The visitor always returns 0, so every device is offered to the driver and a failed probe does
  // not fail the registration.
  return ForEachDevice([driver](device* dev) {
    kernel::TryToBind(dev, driver);
    return 0;
  });
}

void driver_unregister(device_driver* driver) {
  // Removed first, so that a device registered while the others are unbound cannot bind to this
  // driver again.
  std::erase(kernel::drivers, driver);
  ForEachDevice([driver](device* dev) {
    if (dev->driver == driver) kernel::Unbind(dev);
    return 0;
  });
  kernel::RemoveAttributesBelow(FolderOf(driver));
}

device_class* class_create(module*, const char* name) { return new device_class{.name = name}; }
void class_destroy(device_class* device_class) { delete device_class; }

device* device_create(device_class* device_class, device* parent, dev_t devt, void* data, const char* format,
                      ...) {
  // `release` deletes what is made with `new` here, so the last put_device frees the device and
  // the caller never does.
  auto* dev = new device{.parent = parent,
                         .device_class = device_class,
                         .driver_data = data,
                         .devt = devt,
                         .release = [](device* released) { delete released; }};
  // The name is already formatted, and "%s" keeps a percent sign in it from being read as a
  // format.
  dev_set_name(dev, "%s", FORMAT_ARGUMENTS(format).c_str());
  const int error = device_register(dev);
  if (error == 0) return dev;
  // Drops the only reference, which deletes the device and gives back the one on its parent.
  put_device(dev);
  // The error travels inside the pointer, so callers must test with IS_ERR and not for null.
  return static_cast<device*>(ERR_PTR(error));
}

int add_uevent_var(kobj_uevent_env* env, const char* format, ...) {
  const std::string variable = FORMAT_ARGUMENTS(format);
  // Splits at the first equals sign, so "A=B=C" sets A to "B=C". A variable that is set again
  // replaces the earlier value.
  const size_t equals = variable.find('=');
  env->variables[variable.substr(0, equals)] = variable.substr(equals + 1);
  return 0;
}
