// The platform bus, the device tree that most of its devices come from, and firmware files.
#include <cerrno>
#include <cstring>
#include <list>
#include <vector>

#include "host/kernel/api/io.h"
#include "host/kernel/hardware.h"
#include "host/kernel/internal.h"
#include "lib/qsf/file.h"
#include "lib/qsf/text.h"

namespace kernel {
namespace {

// AddDeviceTree copies the descriptions into `tree` and makes each node there a platform device,
// or an I2C client when it has an address on that bus. Registering a device or a driver lets the
// driver core pair them through Match, and the probe wrapper then turns the generic device back
// into a platform one. Drivers read their ranges, interrupts and lines from the device's resources
// or through the of_ functions, which go to the nodes. Nodes must stay in place, since devices,
// child nodes and drivers hold pointers to them.
struct Node : device_node {
  TreeNode description;
  const Node* parent;
  platform_device* device = nullptr;
  i2c_client client{};
};

// Owns the name and resources that its platform_device part points to, so they live until
// `release` deletes the whole.
struct PlatformDevice : platform_device {
  std::string own_name;
  std::vector<struct resource> resources;
};

struct Firmware : firmware {
  std::string content;
};

std::list<Node> tree;  // a parent comes before its children

platform_device* PlatformDeviceOf(device* dev) { return container_of(dev, platform_device, dev); }
platform_driver* PlatformDriverOf(device* dev) { return container_of(dev->driver, platform_driver, driver); }
const TreeNode& Describe(const device_node* node) { return static_cast<const Node*>(node)->description; }

int Match(device* dev, device_driver* driver) {
  for (const of_device_id* id = driver->of_match_table; dev->of_node && id && id->compatible; ++id) {
    if (Describe(dev->of_node).compatible == id->compatible) return 1;
  }
  // Compares the name without its id, so the device "leds.2" still finds the driver "leds".
  return strcmp(PlatformDeviceOf(dev)->name, driver->name) == 0;
}

bus_type platform_bus{.name = "platform", .match = Match};
device platform_root{.kobj = {.references = 1}, .init_name = "platform"};

platform_device* AddDevice(const std::string& name, int id, std::vector<resource> resources, device* parent,
                           device_node* node) {
  auto* pdev = new PlatformDevice{{}, name, std::move(resources)};
  pdev->name = pdev->own_name.c_str();
  pdev->id = id;
  pdev->num_resources = pdev->resources.size();
  pdev->resource = pdev->resources.data();
  pdev->dev = {.parent = parent, .bus = &platform_bus, .of_node = node, .release = [](device* dev) {
                 delete static_cast<PlatformDevice*>(PlatformDeviceOf(dev));
               }};
  dev_set_name(&pdev->dev, "%s", (id < 0 ? name : name + '.' + std::to_string(id)).c_str());
  const int error = device_register(&pdev->dev);
  if (error == 0) return pdev;
  // The reference count owns the device by now, so it goes by way of `release` and not by delete.
  // The caller gets the error inside the pointer, not null.
  put_device(&pdev->dev);
  return static_cast<platform_device*>(ERR_PTR(error));
}

std::vector<resource> ResourcesOf(const TreeNode& node) {
  std::vector<resource> resources;
  for (const Range& range : node.ranges) {
    resources.push_back({range.start, range.start + range.size - 1, nullptr, IORESOURCE_MEM});
  }
  for (const unsigned irq : node.interrupts) resources.push_back({irq, irq, nullptr, IORESOURCE_IRQ});
  return resources;
}

void AddNode(const TreeNode& description, const Node* parent) {
  // Listed before its device is registered, for a probe that runs at once may search the tree.
  Node& node = tree.emplace_back(Node{{}, description, parent});
  node.name = node.description.name.c_str();
  // An I2C node gets no platform device, and its children are not added. The client's first
  // reference belongs to the tree.
  if (description.i2c_address != 0) {
    node.client = {.addr = description.i2c_address, .dev = {.kobj = {.references = 1}}};
    return;
  }
  const std::string address = description.ranges.empty() ? "" : Format("%x.", description.ranges[0].start);
  node.device = AddDevice(address + description.name, -1, ResourcesOf(description),
                          parent ? &parent->device->dev : &platform_root, &node);
  for (const TreeNode& child : description.children) AddNode(child, &node);
}

// Callers pass an int, so -1 arrives as a huge index and gives null as well.
template <typename T>
const T* ElementOrNull(const std::vector<T>& elements, size_t index) {
  return index < elements.size() ? &elements[index] : nullptr;
}

}  // namespace

void AddDeviceTree(const std::vector<TreeNode>& nodes) {
  for (const TreeNode& node : nodes) AddNode(node, nullptr);
}

void RemoveDeviceTree() {
  // Last first, so children go before their parents. A node leaves the list only after its device,
  // whose driver may still read it.
  for (; !tree.empty(); tree.pop_back()) {
    if (tree.back().device) platform_device_unregister(tree.back().device);
  }
}

}  // namespace kernel

using kernel::Describe;
using kernel::ElementOrNull;

int platform_driver_register(platform_driver* driver) {
  using kernel::PlatformDeviceOf;
  using kernel::PlatformDriverOf;
  driver->driver.bus = &kernel::platform_bus;
  // Both wrappers call without a check, so a driver has to supply probe and remove.
  driver->driver.probe = [](device* dev) { return PlatformDriverOf(dev)->probe(PlatformDeviceOf(dev)); };
  driver->driver.remove = [](device* dev) { return PlatformDriverOf(dev)->remove(PlatformDeviceOf(dev)); };
  return driver_register(&driver->driver);
}

void platform_driver_unregister(platform_driver* driver) { driver_unregister(&driver->driver); }

platform_device* platform_device_register_simple(const char* name, int id, const resource* resources,
                                                 unsigned int count) {
  return kernel::AddDevice(name, id, {resources, resources + count}, &kernel::platform_root, nullptr);
}

void platform_device_unregister(platform_device* pdev) { device_unregister(&pdev->dev); }

resource* platform_get_resource(platform_device* pdev, unsigned int type, unsigned int index) {
  for (resource& candidate : std::span{pdev->resource, pdev->num_resources}) {
    // `index` counts down only on a resource of the right type: with two ranges and one interrupt,
    // interrupt 0 is the third entry.
    if ((candidate.flags & type) && index-- == 0) return &candidate;
  }
  return nullptr;
}

int platform_get_irq(platform_device* pdev, unsigned int index) {
  const resource* irq = platform_get_resource(pdev, IORESOURCE_IRQ, index);
  return irq ? static_cast<int>(irq->start) : -ENXIO;
}

device_node* of_find_compatible_node(device_node*, const char*, const char* compatible) {
  for (kernel::Node& node : kernel::tree) {
    if (node.description.compatible == compatible) return &node;
  }
  return nullptr;
}

device_node* of_get_next_child(const device_node* parent, device_node* previous) {
  for (kernel::Node& node : kernel::tree) {
    // Tested before `previous` is cleared, so the search returns the child after it. With children
    // A and B, null gives A, A gives B and B gives null.
    if (node.parent == parent && !previous) return &node;
    if (&node == previous) previous = nullptr;
  }
  return nullptr;
}

void* of_iomap(device_node* node, int index) {
  const kernel::Range* range = ElementOrNull(Describe(node).ranges, index);
  return range ? ioremap(range->start, range->size) : nullptr;
}

unsigned int irq_of_parse_and_map(device_node* node, int index) {
  const unsigned* irq = ElementOrNull(Describe(node).interrupts, index);
  return irq ? *irq : 0;
}

int of_address_to_resource(device_node* node, int index, resource* res) {
  const kernel::Range* range = ElementOrNull(Describe(node).ranges, index);
  if (!range) return -EINVAL;
  *res = {range->start, range->start + range->size - 1, node->name, IORESOURCE_MEM};
  return 0;
}

const of_device_id* of_match_device(const of_device_id* matches, const device* dev) {
  for (const of_device_id* id = matches; dev->of_node && id && id->compatible; ++id) {
    if (Describe(dev->of_node).compatible == id->compatible) return id;
  }
  return nullptr;
}

int of_get_named_gpio(const device_node* node, const char*, int index) {
  const unsigned* gpio = ElementOrNull(Describe(node).gpios, index);
  return gpio ? static_cast<int>(*gpio) : -ENOENT;
}

i2c_client* of_find_i2c_device_by_node(device_node* node) {
  i2c_client& client = static_cast<kernel::Node*>(node)->client;
  // Address 0 marks a node that is no I2C client. The reference taken below is the caller's to put
  // back.
  if (client.addr == 0) return nullptr;
  get_device(&client.dev);
  return &client;
}

int request_firmware(const firmware** result, const char* name, device*) {
  might_sleep();
  *result = nullptr;
  std::optional<std::string> content = ReadFile(std::string{"/lib/firmware/"} + name);
  if (!content) return -ENOENT;
  auto* image = new kernel::Firmware{{}, std::move(*content)};
  image->size = image->content.size();
  // Set after the move, since a short string keeps its text inside the object and so changes
  // address.
  image->data = reinterpret_cast<const u8*>(image->content.data());
  *result = image;
  return 0;
}

// Deletes through the derived type to free `content` too; null is allowed.
void release_firmware(const firmware* image) { delete static_cast<const kernel::Firmware*>(image); }
