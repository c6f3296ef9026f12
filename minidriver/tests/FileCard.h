// A PKCS #15 file system behind the fake WinSCard calls: DFs and EFs by their full paths, with
// the SELECT forms and quirks the card routines meet.
#pragma once

#include "TestBytes.h"
#include "common/Bytes.h"

#include <map>
#include <optional>
#include <set>

// Respond takes the raw command and returns data plus status word, the form that
// FakeWinScard::respond needs. Two selections are kept between commands: current_ is the directory
// that relative paths start from, and selected_ is the file that READ BINARY reads. Keys in files
// and directories are full paths that begin with 3F00.
class FileCard {
public:
    std::map<Bytes, Bytes> files;
    std::set<Bytes> directories{Hex("3F00")};
    bool refuseSelectDf = false;   // 6A 86 to 00 A4 01 04
    bool refuseSelectPath = false; // 6A 86 to 00 A4 09 04
    bool fcpWith81 = false;
    // Zero-based index of the read that gives at most three bytes, counted over the object's whole
    // life and not per file.
    std::optional<std::size_t> shortReadAt;
    std::map<BYTE, Bytes> answersByIns;

    Bytes Respond(const Bytes& c) {
        const BYTE ins = c[1];
        // A fixed answer comes before the file system, so it can also replace SELECT or READ
        // BINARY, and then no selection changes.
        if (answersByIns.count(ins) != 0) {
            return answersByIns[ins];
        }
        if (ins == 0xA4) {
            return Select(c[2], c[3], Bytes(c.begin() + 5, c.begin() + 5 + c[4]));
        }
        if (ins == 0xB0) {
            // P1 and P2 form the offset with the high byte first: 01 02 means 258.
            return Read(static_cast<std::size_t>((c[2] << 8) | c[3]), c[4]);
        }
        return Hex("6D 00");
    }

private:
    Bytes Select(BYTE p1, BYTE p2, const Bytes& data) {
        // Selection by name does not look at the name or at directories; it goes straight to 3F00
        // 5015.
        if (p1 == 0x04) {
            current_ = Hex("3F00 5015");
            return Hex("90 00");
        }
        if (p1 == 0x01 && refuseSelectDf) {
            return Hex("6A 86");
        }
        if (p1 == 0x09 && refuseSelectPath) {
            return Hex("6A 86");
        }
        (void)p2;
        if (data == Hex("3F00")) {
            current_ = data;
            return Hex("90 00");
        }
        // A path that starts at the MF is absolute.
        const Bytes target =
            data.size() >= 2 && data[0] == 0x3F && data[1] == 0x00 ? data : Concat({current_, data});
        // Selecting a file leaves current_ alone, so further files can be selected relative to the
        // same directory.
        if (p1 == 0x02) {
            const auto it = files.find(target);
            if (it == files.end()) {
                return Hex("6A 82");
            }
            selected_ = target;
            const auto n = it->second.size();
            // The size is two bytes with the high one first: 300 becomes 01 2C.
            const Bytes size{static_cast<BYTE>(n >> 8), static_cast<BYTE>(n & 0xFF)};
            return Concat(
                {Tlv(0x62, Concat({Hex("82 01 01"), Tlv(fcpWith81 ? 0x81 : 0x80, size)})), Hex("90 00")});
        }
        if (directories.count(target) == 0) {
            return Hex("6A 82");
        }
        current_ = target;
        return Hex("90 00");
    }

    Bytes Read(std::size_t offset, std::size_t n) {
        // at() throws if no file has been selected yet.
        const Bytes& content = files.at(selected_);
        // An offset equal to the size is allowed and gives no data with 90 00; only an offset
        // beyond it is refused. This also keeps the subtraction below from wrapping.
        if (offset > content.size()) {
            return Hex("6B 00");
        }
        ++reads_;
        // reads_ already includes this read, hence the plus one: shortReadAt 0 hits the first.
        if (shortReadAt && *shortReadAt + 1 == reads_) {
            n = 3;
        }
        n = std::min(n, content.size() - offset);
        return Concat({Bytes(content.begin() + static_cast<std::ptrdiff_t>(offset),
                             content.begin() + static_cast<std::ptrdiff_t>(offset + n)),
                       Hex("90 00")});
    }

    Bytes current_ = Hex("3F00");
    Bytes selected_;
    std::size_t reads_ = 0;
};
