// The IPTC data of a JPEG file: the data sets of the IPTC-NAA resource
// (0x0404) in the "8BIM" resource blocks of the APP13 segments whose
// identifier is "Photoshop 3.0".
//
// Texts are UTF-8 when data set 1:90 (coded character set) holds the UTF-8
// escape ESC % G, else the system ANSI code page. Loading never raises for
// bad data: a stream that is not a JPEG, a segment, resource block or data
// set cut short or reaching past its container gives the data sets read
// before it and nothing of it.
#pragma once

#include <cstdint>
#include <vector>

#include "foundation/runtime/kvTypes.h"
#include "foundation/streams/kvStream.h"

class TIptcData : public TRefObject {
  KV_CLASS(TIptcData)

  // Clears the data, then reads that of the JPEG in Stream from its start.
  // Stream is not owned; its position is left where reading ended.
  void LoadFromStream(TStream* Stream);
  void Clear();

  // The text of the first data set Record:Number; empty when there is none.
  String Text(uint8_t Record, uint8_t Number) const;
  // The texts of every data set Record:Number, in file order (repeatable
  // data sets such as 2:80 or 2:122 have several).
  std::vector<String> Values(uint8_t Record, uint8_t Number) const;

  struct TDataSet {
    uint8_t Record;
    uint8_t Number;
    TByteDynArray Data;
  };
  const std::vector<TDataSet>& DataSets() const { return FDataSets; }
  // Data set 1:90 holds the UTF-8 escape.
  bool IsUtf8() const;

 private:
  void ReadApp13(const uint8_t* Body, size_t Size);
  void ReadDataSets(const uint8_t* Data, size_t Size);
  String Decode(const TByteDynArray& Data) const;

  std::vector<TDataSet> FDataSets;
};
