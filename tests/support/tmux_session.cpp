// tmux sessions for the terminal tests, and the decoding of what capture-pane shows.
#include "support/tmux_session.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/run_program.h"

namespace {

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

std::string run_shell(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
        pclose(pipe);
    }
    return out;
}

// The SGR parameters of one "ESC [ ... m", applied to the running state.
void apply_sgr(const std::string& params, TermCell& state) {
    std::vector<int> values;
    std::stringstream s(params);
    std::string item;
    while (std::getline(s, item, ';')) values.push_back(item.empty() ? 0 : std::atoi(item.c_str()));
    if (values.empty()) values.push_back(0);
    for (std::size_t i = 0; i < values.size(); ++i) {
        int v = values[i];
        if (v == 0) state = TermCell{};
        else if (v == 1) state.bold = true;
        else if (v == 4) state.underline = true;
        else if (v == 5) state.blink = true;
        else if (v == 7) state.reverse = true;
        else if (v == 8) state.hidden = true;
        else if (v == 22) state.bold = false;
        else if (v == 24) state.underline = false;
        else if (v == 25) state.blink = false;
        else if (v == 27) state.reverse = false;
        else if (v == 28) state.hidden = false;
        else if (v >= 30 && v <= 37) state.foreground = v - 30;
        else if (v == 39) state.foreground = -1;
        else if (v >= 40 && v <= 47) state.background = v - 40;
        else if (v == 49) state.background = -1;
        else if (v >= 90 && v <= 97) state.foreground = v - 90 + 8;
        else if (v >= 100 && v <= 107) state.background = v - 100 + 8;
        else if ((v == 38 || v == 48) && i + 2 < values.size() && values[i + 1] == 5) {
            (v == 38 ? state.foreground : state.background) = values[i + 2];
            i += 2;
        }
    }
}

} // namespace

bool tmux_available() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

TermScreen decode_capture(const std::string& text) {
    TermScreen screen(1);
    TermCell state;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            screen.emplace_back();
            ++i;
        } else if (c == 0x1B) {
            if (i + 1 >= text.size() || text[i + 1] != '[') return {};
            std::size_t end = i + 2;
            while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == ';')) ++end;
            if (end >= text.size() || text[end] != 'm') return {};
            apply_sgr(text.substr(i + 2, end - i - 2), state);
            i = end + 1;
        } else if (c < 0x20 || c == 0x7F) {
            return {};
        } else {
            std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
            TermCell cell = state;
            cell.glyph = text.substr(i, length);
            screen.back().push_back(cell);
            i += length;
        }
    }
    if (screen.back().empty()) screen.pop_back();
    return screen;
}

TmuxSession::TmuxSession(int width, int height, const std::string& environment, const std::string& command,
                         const std::string& term)
    : dir_(make_temp_dir()) {
    std::ofstream(dir_ + "/tmux.conf") << "set -g default-terminal " << term << "\nset -g status off\n";
    std::string script = "cd " + quoted(dir_) + " && stty -g >stty.before; env " + environment + " " + command +
                         "; status=$?; stty -g >stty.after; echo $status >status; exec sleep 600";
    tmux("-f " + quoted(dir_ + "/tmux.conf") + " new-session -d -s probe -x " + std::to_string(width) + " -y " +
         std::to_string(height) + " " + quoted(script));
}

TmuxSession::~TmuxSession() {
    tmux("kill-server");
    std::system(("rm -rf " + quoted(dir_)).c_str());
}

std::string TmuxSession::tmux(const std::string& arguments) const {
    return run_shell("LANG=C.UTF-8 tmux -u -S " + quoted(dir_ + "/socket") + " " + arguments + " 2>&1");
}

std::string TmuxSession::capture(bool escapes) const {
    return tmux(std::string("capture-pane -p -N -t probe") + (escapes ? " -e" : ""));
}

void TmuxSession::send(const std::string& key, bool literal) const {
    tmux(std::string("send-keys -t probe ") + (literal ? "-l " : "") + quoted(key));
}

void TmuxSession::resize(int width, int height) const {
    tmux("resize-window -t probe -x " + std::to_string(width) + " -y " + std::to_string(height));
}

std::string TmuxSession::display(const std::string& format) const {
    std::string out = tmux("display-message -p -t probe " + quoted(format));
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

bool TmuxSession::wait_for(const std::function<bool(const std::string&)>& ready, int timeout_ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        if (ready(capture())) return true;
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int TmuxSession::wait_exit(int timeout_ms) const {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        std::string status = file("status");
        if (!status.empty() && status.back() == '\n') return std::atoi(status.c_str());
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

std::string TmuxSession::file(const std::string& name) const {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}
