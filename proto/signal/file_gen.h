// FILE_GEN_PRIMITIVE: the report generators of the shelves bring their engineering archives to the master's.
#pragma once

#include "lib/qsf/signal_header.h"
#include "lib/wire/fields.h"
#include "proto/signal/ids.h"

// clang-format off
inline constexpr SubEvent FILE_GEN_COLLECT_req   = 0;  // master to every shelf: build the archive
inline constexpr SubEvent FILE_GEN_COLLECT_cfm   = 1;  // shelf to master: it is built
inline constexpr SubEvent FILE_GEN_SEND_req      = 2;  // master to every shelf: send it
inline constexpr SubEvent FILE_GEN_DATA_ind      = 3;  // shelf to master: one piece
inline constexpr SubEvent FILE_GEN_DATA_res      = 4;  // master to shelf: the piece's fate
// clang-format on

inline constexpr size_t kFileGenPiece = 1000;

struct FileGenData {
  static constexpr Event kEvent = FILE_GEN_PRIMITIVE;
  static constexpr SubEvent kSubEvent = FILE_GEN_DATA_ind;

  SignalHeader header;
  be16 sequence;
  uint8_t more;  // 1 when more follows
  be16 length;
  std::array<uint8_t, kFileGenPiece> data;
};
static_assert(sizeof(FileGenData) == 1041);

struct FileGenAck {
  static constexpr Event kEvent = FILE_GEN_PRIMITIVE;
  static constexpr SubEvent kSubEvent = FILE_GEN_DATA_res;

  enum Code : uint8_t {
    kNext,
    kAlreadyComplete,
    kShelfOutOfRange,
    kUnexpectedSequence,
    kCannotCreate,
    kCannotOpen,
    kShortWrite,
  };

  SignalHeader header;
  uint8_t code;
};
static_assert(sizeof(FileGenAck) == 37);
