// Character devices: their numbers, their nodes and the files opened on them.
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <vector>

#include "host/kernel/api/files.h"
#include "host/kernel/internal.h"
#include "host/kernel/user_space.h"

namespace kernel {
namespace {

// An open goes from a path in `nodes` to a device number, then to the cdev that covers it, and
// ends in an OpenFile that forwards calls to the driver's file_operations. A buffer passed with
// such a call is announced as UserMemory for its duration, and copy_from_user and copy_to_user
// refuse any other address. Polling runs the other way: a driver hands its queue to poll_wait, and
// WakePollers later tells the files noted there.
constexpr unsigned kMinorsOfAMajor = 256;
constexpr unsigned kFirstDynamicMajor = 234;  // downwards, below all of the board's fixed ones

std::map<std::string, dev_t> nodes;
std::map<dev_t, unsigned> regions;  // the count by the first number
std::vector<cdev*> cdevs;
std::multiset<std::string> modules_in_use;
std::set<std::pair<wait_queue_head_t*, File*>> pollers;

cdev* FindCdev(dev_t number) {
  // The subtraction is unsigned: with dev 1000 and count 4, 1003 gives 3 and matches, 1004 gives 4
  // and does not, and 999 wraps round to a huge value.
  const auto found = std::ranges::find_if(cdevs, [number](cdev* c) { return number - c->dev < c->count; });
  return found == cdevs.end() ? nullptr : *found;
}

cdev* Get(cdev* device) {
  ++device->references;
  return device;
}

void Put(cdev* device) {
  // A device from cdev_init lies in its driver's memory, so only one from cdev_alloc is deleted
  // here.
  if (--device->references == 0 && device->allocated) delete device;
}

bool RegionIsFree(dev_t first, unsigned count) {
  return std::ranges::none_of(regions, [=](const auto& region) {
    return first < region.first + region.second && region.first < first + count;
  });
}

class OpenFile : public File {
 public:
  // The reference is taken first and given back in the destructor. `file_` points to `inode_` in
  // the same object, which therefore must stay where it was built.
  OpenFile(dev_t number, cdev* device, int flags)
      : ops_(Get(device)->ops),
        inode_{number, device},
        file_{&inode_, static_cast<unsigned>(flags)},
        use_(modules_in_use.emplace(ops_->owner ? reinterpret_cast<const char*>(ops_->owner) : "")) {}

  ~OpenFile() override {
    // Comes before release, in which the driver may free the queue, and leaves WakePollers no
    // pointer to a dead file.
    std::erase_if(pollers, [this](const auto& poller) {
      if (poller.second != this) return false;
      CheckQueue(poller.first);  // the poller unlinks itself from the queue
      return true;
    });
    if (opened_ && ops_->release) ops_->release(&inode_, &file_);
    Put(inode_.i_cdev);
    // Erases by iterator, for erasing by name would also drop the entries of the module's other
    // open files.
    modules_in_use.erase(use_);
  }

  int Open() {
    const int error = ops_->open ? ops_->open(&inode_, &file_) : 0;
    opened_ = error == 0;
    return error;
  }

  long Read(std::string& bytes) override {
    const UserMemory memory{bytes};
    long count = access_mode() == O_WRONLY ? -EBADF : -EINVAL;
    if (count != -EBADF && ops_->read) count = ops_->read(&file_, bytes.data(), bytes.size(), &file_.f_pos);
    // The size on entry is the number of bytes asked for: if that is 16 and the driver gives 5, 5
    // remain, and an error leaves none.
    bytes.resize(std::max(count, 0L));
    return ForUser(count);
  }

  long Write(std::string bytes) override {
    if (access_mode() == O_RDONLY) return -EBADF;
    const UserMemory memory{bytes};
    return ops_->write ? ForUser(ops_->write(&file_, bytes.data(), bytes.size(), &file_.f_pos)) : -EINVAL;
  }

  long Seek(int64_t position) override {
    return ops_->llseek ? ops_->llseek(&file_, position, SEEK_SET) : -ESPIPE;
  }

  long Ioctl(uint32_t request, unsigned long value) override {
    return ops_->unlocked_ioctl ? ForUser(ops_->unlocked_ioctl(&file_, request, value)) : -ENOTTY;
  }

  long IoctlWith(uint32_t request, std::string& record) override {
    const UserMemory memory{record};
    return Ioctl(request, reinterpret_cast<unsigned long>(record.data()));
  }

  unsigned Poll() override {
    // poll_wait casts the table back to File*, so the pointer has to be a File* before its type is
    // hidden.
    File* self = this;
    return ops_->poll ? ops_->poll(&file_, reinterpret_cast<poll_table*>(self)) : EPOLLIN | EPOLLOUT;
  }

 private:
  static long ForUser(long result) { return result == -ERESTARTSYS ? -EINTR : result; }
  unsigned access_mode() const { return file_.f_flags & O_ACCMODE; }

  const file_operations* ops_;
  inode inode_;
  file file_;
  std::multiset<std::string>::iterator use_;
  bool opened_ = false;
};

unsigned long CopyIfUserHolds(const void* user_address, void* to, const void* from, unsigned long count) {
  might_sleep();
  // All or nothing, and the result is what was left uncopied: 8 bytes from a buffer of 4 copy
  // nothing and return 8.
  if (count == 0 || !UserMemory::Holds(user_address, count)) return count;
  memcpy(to, from, count);
  return 0;
}

}  // namespace

void MakeNode(const std::string& path, unsigned major, unsigned minor) { nodes[path] = MKDEV(major, minor); }
void RemoveNode(const std::string& path) { nodes.erase(path); }
bool ModuleHasOpenFiles(const std::string& module) { return modules_in_use.contains(module); }

int Open(const std::string& path, int flags, std::unique_ptr<File>& file) {
  const auto node = nodes.find(path);
  if (node == nodes.end()) return -ENOENT;
  cdev* device = FindCdev(node->second);
  if (!device) return -ENXIO;
  auto opened = std::make_unique<OpenFile>(node->second, device, flags);
  const int error = opened->Open();
  // On an error `opened` dies here, which gives back the device and the module, and the caller's
  // `file` stays as it was.
  if (error == 0) file = std::move(opened);
  return error;
}

void WakePollers(wait_queue_head_t* queue) {
  // Pairs sort by queue first, so a queue's files lie side by side. on_wake must not destroy its
  // file, which would erase the entry the loop stands on.
  for (auto poller = pollers.lower_bound({queue, nullptr}); poller != pollers.end() && poller->first == queue;
       ++poller) {
    if (poller->second->on_wake) poller->second->on_wake();
  }
}

}  // namespace kernel

int register_chrdev_region(dev_t first, unsigned int count, const char*) {
  if (!kernel::RegionIsFree(first, count)) return -EBUSY;
  // Asked after the check for overlap, so a refused range does not use up a planned failure.
  if (kernel::CallFails(kernel::Failing::kRegion)) return -ENOMEM;
  kernel::regions[first] = count;
  return 0;
}

int alloc_chrdev_region(dev_t* first, unsigned int first_minor, unsigned int count, const char* name) {
  for (unsigned major = kernel::kFirstDynamicMajor; major > 0; --major) {
    // Takes a major only if none of its minors is reserved: with 234 in use, 233 is next.
    if (!kernel::RegionIsFree(MKDEV(major, 0), 1u << MINORBITS)) continue;
    *first = MKDEV(major, first_minor);
    return register_chrdev_region(*first, count, name);
  }
  return -EBUSY;
}

void unregister_chrdev_region(dev_t first, unsigned int) { kernel::regions.erase(first); }

int register_chrdev(unsigned int major, const char* name, const file_operations* ops) {
  if (const int error = register_chrdev_region(MKDEV(major, 0), kernel::kMinorsOfAMajor, name)) return error;
  cdev* device = cdev_alloc();
  device->ops = ops;
  return cdev_add(device, MKDEV(major, 0), kernel::kMinorsOfAMajor);
}

void unregister_chrdev(unsigned int major, const char*) {
  cdev_del(kernel::FindCdev(MKDEV(major, 0)));
  unregister_chrdev_region(MKDEV(major, 0), kernel::kMinorsOfAMajor);
}

cdev* cdev_alloc() { return new cdev{.allocated = true, .references = 1}; }
void cdev_init(cdev* device, const file_operations* ops) { *device = {.ops = ops, .references = 1}; }

int cdev_add(cdev* device, dev_t first, unsigned int count) {
  if (kernel::CallFails(kernel::Failing::kCdevAdd)) return -ENOMEM;
  device->dev = first;
  device->count = count;
  kernel::cdevs.push_back(device);
  return 0;
}

void cdev_del(cdev* device) {
  // New opens no longer find the device, while files already open keep an allocated one alive
  // through their references.
  std::erase(kernel::cdevs, device);
  kernel::Put(device);
}

loff_t default_llseek(file* opened, loff_t offset, int) {
  return offset < 0 ? -EINVAL : opened->f_pos = offset;
}

void poll_wait(file*, wait_queue_head_t* queue, poll_table* table) {
  kernel::CheckQueue(queue);
  kernel::pollers.emplace(queue, reinterpret_cast<kernel::File*>(table));
}

unsigned long copy_from_user(void* to, const void* from, unsigned long count) {
  const unsigned long left = kernel::CopyIfUserHolds(from, to, from, count);
  // Notes the bytes as the task's unreleased store, which CheckReleased looks for when a model
  // takes the buffer.
  if (left == 0) kernel::RecordStore(to, count);
  return left;
}

unsigned long copy_to_user(void* to, const void* from, unsigned long count) {
  return kernel::CopyIfUserHolds(to, to, from, count);
}
