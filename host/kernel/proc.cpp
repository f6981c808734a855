// The drivers' entries in /proc, and the texts that they print into.
#include <cerrno>
#include <utility>

#include "host/kernel/api/files.h"
#include "host/kernel/internal.h"
#include "lib/qsf/text.h"

struct proc_dir_entry {
  std::string path;
};

struct seq_file {
  int (*show)(seq_file*, void*);
  std::string text;
};

namespace {

proc_dir_entry* AddEntry(const char* name, kernel::Attribute attribute) {
  const std::string path = std::string{"/proc/"} + name;
  return kernel::AddAttribute(path, std::move(attribute)) == 0 ? new proc_dir_entry{path} : nullptr;
}

long WithOpenFile(const proc_ops* ops, void* data, const std::function<long(file*)>& use) {
  inode node{.proc_data = data};
  file opened{.f_inode = &node};
  if (const int error = ops->proc_open ? ops->proc_open(&node, &opened) : 0) return error;
  const long result = use(&opened);
  if (ops->proc_release) ops->proc_release(&node, &opened);
  return result;
}

long ReadToEnd(const proc_ops* ops, file* opened, std::string& text) {
  std::string page(KERNEL_PAGE_SIZE, '\0');
  const kernel::UserMemory memory{page};
  long count = 0;
  while ((count = ops->proc_read(opened, page.data(), page.size(), &opened->f_pos)) > 0)
    text.append(page, 0, count);
  return count < 0 ? count : std::ssize(text);
}

}  // namespace

proc_dir_entry* proc_create_data(const char* name, umode_t mode, proc_dir_entry*, const proc_ops* ops,
                                 void* data) {
  const auto read = [ops, data](std::string& text) {
    return WithOpenFile(ops, data, [&](file* opened) { return ReadToEnd(ops, opened, text); });
  };
  const auto write = [ops, data](std::span<char> bytes, size_t) -> long {
    if (!ops->proc_write) return -EIO;
    const kernel::UserMemory memory{bytes};
    return WithOpenFile(ops, data, [&](file* opened) {
      return ops->proc_write(opened, bytes.data(), bytes.size(), &opened->f_pos);
    });
  };
  return AddEntry(name, {mode, read, write});
}

proc_dir_entry* proc_create(const char* name, umode_t mode, proc_dir_entry* parent, const proc_ops* ops) {
  return proc_create_data(name, mode, parent, ops, nullptr);
}

proc_dir_entry* proc_create_single(const char* name, umode_t mode, proc_dir_entry*,
                                   int (*show)(seq_file*, void*)) {
  const auto read = [show](std::string& text) -> long {
    seq_file sequence{};
    const int error = show(&sequence, nullptr);
    text = std::move(sequence.text);
    return error < 0 ? error : std::ssize(text);
  };
  return AddEntry(name, {mode, read, [](std::span<char>, size_t) -> long { return -EIO; }});
}

void proc_remove(proc_dir_entry* entry) {
  if (entry) kernel::RemoveAttribute(entry->path);
  delete entry;
}

int single_open(file* opened, int (*show)(seq_file*, void*), void*) {
  opened->private_data = new seq_file{show};
  return 0;
}

int single_release(inode*, file* opened) {
  delete static_cast<seq_file*>(opened->private_data);
  return 0;
}

ssize_t seq_read(file* opened, char* buf, size_t count, loff_t* position) {
  auto* sequence = static_cast<seq_file*>(opened->private_data);
  if (const auto show = std::exchange(sequence->show, nullptr)) show(sequence, nullptr);
  const std::string piece = sequence->text.substr(*position, count);
  if (copy_to_user(buf, piece.data(), piece.size()) != 0) return -EFAULT;
  *position += std::ssize(piece);
  return std::ssize(piece);
}

void seq_printf(seq_file* sequence, const char* format, ...) { sequence->text += FORMAT_ARGUMENTS(format); }
