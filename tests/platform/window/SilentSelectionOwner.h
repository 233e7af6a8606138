// Clients of their own on DISPLAY that misbehave in the X11 CLIPBOARD
// selection's protocol: the clipboard's reads and offers must not wait on
// them.
#pragma once

#include <atomic>
#include <string>
#include <thread>

// Takes the selection and never answers a request.
class SilentSelectionOwner {
 public:
  // Takes the selection on DISPLAY; Held() is false when it could not.
  SilentSelectionOwner();
  ~SilentSelectionOwner();
  SilentSelectionOwner(const SilentSelectionOwner&) = delete;
  SilentSelectionOwner& operator=(const SilentSelectionOwner&) = delete;
  bool Held() const { return held_; }

 private:
  void* display_ = nullptr;
  bool held_ = false;
};

// Takes the selection and answers every conversion by starting a transfer
// in pieces (INCR) and then, with Endless false, sending no piece at all (a
// stalled transfer); with Endless true it sends Chunk bytes on each deletion
// for ever (a transfer beyond any bound). Served by a thread of its own.
class IncrSelectionOwner {
 public:
  IncrSelectionOwner(bool endless, size_t chunk);
  ~IncrSelectionOwner();
  IncrSelectionOwner(const IncrSelectionOwner&) = delete;
  IncrSelectionOwner& operator=(const IncrSelectionOwner&) = delete;
  bool Held() const { return held_; }
  // Conversions answered so far.
  int Answered() const { return answered_.load(); }

 private:
  void Serve();
  void* display_ = nullptr;
  bool held_ = false;
  bool endless_;
  size_t chunk_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// Takes the selection and answers every conversion with Bytes bytes of
// Unit over and over (the last one may be cut), in one property. Served by a
// thread of its own.
class LargeTextSelectionOwner {
 public:
  LargeTextSelectionOwner(const std::string& unit, size_t bytes);
  ~LargeTextSelectionOwner();
  LargeTextSelectionOwner(const LargeTextSelectionOwner&) = delete;
  LargeTextSelectionOwner& operator=(const LargeTextSelectionOwner&) = delete;
  bool Held() const { return held_; }

 private:
  void Serve();
  void* display_ = nullptr;
  bool held_ = false;
  std::string text_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Asks the selection's owner for Target and takes an answer in pieces up
// to its first piece, then takes no more; Vanish() closes its connection,
// which destroys its window mid-transfer.
class PartialIncrRequestor {
 public:
  PartialIncrRequestor();
  ~PartialIncrRequestor() { Vanish(); }
  PartialIncrRequestor(const PartialIncrRequestor&) = delete;
  PartialIncrRequestor& operator=(const PartialIncrRequestor&) = delete;
  // True when the answer was a transfer in pieces and its first piece came
  // (waits at most WaitMs for each step).
  bool TakeFirstPiece(const std::string& target, int waitMs);
  void Vanish();

 private:
  void* display_ = nullptr;
  unsigned long window_ = 0;
};
