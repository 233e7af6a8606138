// A client of its own that takes the X11 CLIPBOARD selection and never
// answers a request: the clipboard's reads must give up on it.
#pragma once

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
