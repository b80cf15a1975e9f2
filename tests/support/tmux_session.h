// A detached tmux session of a given size on a private server, running one command in a
// shell that notes the terminal's modes (stty -g) before and after it and its exit
// status; the screen as the user sees it comes back from capture-pane, decoded into
// cells with their colours and attributes.
#pragma once

#include <functional>
#include <string>
#include <vector>

bool tmux_available();

// One cell as tmux shows it. Colours are the terminal's: 0-15 for the sixteen basic ones
// (8-15 the bright ones), -1 for the terminal's default.
struct TermCell {
    std::string glyph;  // one character, UTF-8
    int foreground = -1;
    int background = -1;
    bool bold = false;
    bool underline = false;
    bool blink = false;
    bool reverse = false;
    bool hidden = false;
};
using TermScreen = std::vector<std::vector<TermCell>>;

// The output of `capture-pane -e -p -N` as rows of cells. A control character or an
// escape other than SGR in it fails the decoding (answers an empty screen).
TermScreen decode_capture(const std::string& text);

class TmuxSession {
public:
    // `command` runs under `sh -c` in the session's own directory with `environment`
    // (e.g. "LANG=C.UTF-8 QVMACHINE=audio=null") before it; `term` becomes TERM.
    TmuxSession(int width, int height, const std::string& environment, const std::string& command,
                const std::string& term = "tmux-256color");
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    std::string capture(bool escapes = false) const;
    // send-keys: a tmux key name (Enter, C-r, M-x, F1) or, with `literal`, characters.
    void send(const std::string& key, bool literal = false) const;
    void resize(int width, int height) const;
    std::string display(const std::string& format) const;  // display-message -p

    // Polls the plain capture until `ready` holds it, at most `timeout_ms`.
    bool wait_for(const std::function<bool(const std::string&)>& ready, int timeout_ms = 10000) const;
    // Waits for the command to end; its exit status, or -1 on timeout.
    int wait_exit(int timeout_ms = 10000) const;

    std::string file(const std::string& name) const;  // a file of the session's directory
    const std::string& directory() const { return dir_; }

private:
    std::string tmux(const std::string& arguments) const;
    std::string dir_;
};
