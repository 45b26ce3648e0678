// Block reading of channel text (TextInput, see channel_io.h).
#include "io/channel_io.h"

#include <cstdio>
#include <cstring>

namespace orvex {

namespace {

constexpr int kDefaultCapacity = 1 << 16;
bool gEnabled = true;
int gCapacity = kDefaultCapacity;

bool GetOption(Tcl_Channel chan, const char *name, Tcl_DString *ds) {
    Tcl_DStringSetLength(ds, 0);
    return Tcl_GetChannelOption(nullptr, chan, name, ds) == TCL_OK;
}

// Encodings in which every byte below 0x80 is that ASCII character on its
// own, so that digits, blanks and line ends can be found in the raw bytes.
bool AsciiCompatible(const char *enc) {
    return std::strcmp(enc, "utf-8") == 0 || std::strcmp(enc, "binary") == 0 ||
           std::strcmp(enc, "ascii") == 0 || std::strncmp(enc, "iso8859-", 8) == 0 ||
           std::strncmp(enc, "cp125", 5) == 0;
}

}  // namespace

void SetTextInputForTest(bool enabled, int capacity) {
    gEnabled = enabled;
    gCapacity = capacity > 0 ? capacity : kDefaultCapacity;
}

bool TextInput::Start() {
    if (active_) return true;
    if (!gEnabled || Tcl_Eof(chan_)) return false;
    Tcl_DString ds;
    Tcl_DStringInit(&ds);
    bool ok = GetOption(chan_, "-blocking", &ds) && std::strcmp(Tcl_DStringValue(&ds), "1") == 0 &&
              GetOption(chan_, "-encoding", &ds) && AsciiCompatible(Tcl_DStringValue(&ds)) &&
              GetOption(chan_, "-translation", &ds);
    if (ok) {
        // A channel open for reading and writing gives both translations;
        // the input's comes first.
        const char *t = Tcl_DStringValue(&ds);
        size_t n = std::strcspn(t, " ");
        if (n == 2 && std::strncmp(t, "lf", 2) == 0) eol_ = kLf;
        else if (n == 2 && std::strncmp(t, "cr", 2) == 0) eol_ = kCr;
        else if (n == 4 && std::strncmp(t, "crlf", 4) == 0) eol_ = kCrLf;
        else if (n == 4 && std::strncmp(t, "auto", 4) == 0) eol_ = kAuto;
        else ok = false;
        if (ok) {
            std::memcpy(savedIn_, t, n);
            savedIn_[n] = '\0';
        }
    }
    Tcl_DStringFree(&ds);
    if (!ok) return false;
    if (!buf_) {
        buf_ = Tcl_AttemptAlloc(static_cast<unsigned int>(gCapacity));
        if (!buf_) return false;
        cap_ = gCapacity;
    }
    switched_ = false;
    if (eol_ != kLf) {
        // "{}" leaves the output side of the channel alone.
        if (Tcl_SetChannelOption(nullptr, chan_, "-translation", "lf {}") != TCL_OK) return false;
        switched_ = true;
    }
    cur_ = end_ = buf_;
    ended_ = pendingCR_ = false;
    active_ = true;
    return true;
}

void TextInput::Stop() {
    if (!active_) return;
    active_ = false;
    // A read that ran into the end of the channel before the reader needed
    // those bytes must not leave the channel marked as ended.
    const bool clearEof = !ended_ && Tcl_Eof(chan_);
    if (switched_) {
        char value[16];
        std::snprintf(value, sizeof value, "%s {}", savedIn_);
        Tcl_SetChannelOption(nullptr, chan_, "-translation", value);
        switched_ = false;
    }
    if (pendingCR_) {
        // The last character was a "\r" at the end of the channel's
        // buffer: the channel itself skips a "\n" that follows it.  Reading
        // the "\r" again under the restored translation leaves that state.
        Tcl_Ungets(chan_, "\r", 1, 0);
        char c;
        Tcl_Read(chan_, &c, 1);
        pendingCR_ = false;
    } else if (cur_ < end_) {
        Tcl_Ungets(chan_, cur_, static_cast<int>(end_ - cur_), 0);
    } else if (clearEof) {
        Tcl_Ungets(chan_, "", 0, 0);
    }
    cur_ = end_ = buf_;
}

int TextInput::Fill(bool need) {
    if (cur_ > buf_) {
        size_t keep = static_cast<size_t>(end_ - cur_);
        std::memmove(buf_, cur_, keep);
        cur_ = buf_;
        end_ = buf_ + keep;
    }
    int space = cap_ - static_cast<int>(end_ - buf_);
    if (space <= 0) return 0;
    int got = 0;
    if (!Tcl_Eof(chan_)) {
        int avail = Tcl_InputBuffered(chan_);
        if (avail == 0) {
            // Nothing buffered: one read, which waits for at least a byte
            // exactly as the slow reader's next read would.
            if (Tcl_Read(chan_, end_, 1) == 1) {
                end_++;
                got = 1;
                space--;
                avail = Tcl_InputBuffered(chan_);
            } else {
                avail = 0;
            }
        }
        if (avail > 0 && space > 0) {
            int r = Tcl_Read(chan_, end_, avail < space ? avail : space);
            if (r > 0) {
                end_ += r;
                got += r;
            }
        }
    }
    if (got == 0 && need) ended_ = true;
    return got;
}

int TextInput::CarriageReturn() {
    switch (eol_) {
    case kCr:
        return '\n';
    case kCrLf:
        // The channel holds a "\r" back until it sees what follows.
        if (cur_ == end_) Fill(true);
        if (cur_ < end_ && *cur_ == '\n') {
            cur_++;
            return '\n';
        }
        return '\r';
    case kAuto:
        if (cur_ == end_) {
            if (Tcl_InputBuffered(chan_) == 0) {
                pendingCR_ = true;
                return '\n';
            }
            Fill(false);
        }
        if (cur_ < end_ && *cur_ == '\n') cur_++;
        return '\n';
    case kLf:
        break;
    }
    return '\r';
}

int TextInput::GetMore() {
    bool skipLf = pendingCR_;
    pendingCR_ = false;
    for (;;) {
        if (Fill(true) == 0) return -1;
        if (skipLf) {
            skipLf = false;
            if (*cur_ == '\n' && ++cur_ == end_) continue;
        }
        return Get();
    }
}

bool TextInput::FindLineEnd(const char **eol, int *len) {
    const char *p = cur_, *end = end_;
    switch (eol_) {
    case kLf:
    case kCr: {
        const void *q = std::memchr(p, eol_ == kLf ? '\n' : '\r', static_cast<size_t>(end - p));
        if (!q) return false;
        *eol = static_cast<const char *>(q);
        *len = 1;
        return true;
    }
    case kCrLf:
        for (const char *s = p; s < end;) {
            const char *q = static_cast<const char *>(std::memchr(s, '\n', static_cast<size_t>(end - s)));
            if (!q) return false;
            if (q > p && q[-1] == '\r') {
                *eol = q - 1;
                *len = 2;
                return true;
            }
            s = q + 1;
        }
        return false;
    case kAuto:
        for (const char *q = p; q < end; q++) {
            if (*q == '\n') {
                *eol = q;
                *len = 1;
                return true;
            }
            if (*q == '\r') {
                // Whether a "\n" follows decides the length; at the end of
                // the buffer that needs the next byte.
                if (q + 1 < end) *len = q[1] == '\n' ? 2 : 1;
                else if (ended_) *len = 1;
                else return false;
                *eol = q;
                return true;
            }
        }
        return false;
    }
    return false;
}

bool TextInput::PeekLine(const char **b, const char **e) {
    for (;;) {
        const char *eol;
        int len;
        if (FindLineEnd(&eol, &len)) {
            *b = cur_;
            *e = eol;
            lineEnd_ = eol + len;
            return true;
        }
        if (ended_) return false;
        // Nothing added and not at the end: the line is longer than the
        // buffer.
        if (Fill(true) == 0 && !ended_) return false;
    }
}

}  // namespace orvex
