// The screen side of screen_bench: seeds a mail database, and on an X display sends input through
// XTEST and times the pixels that change after it (DAMAGE on the root window, so every window's
// drawing counts, the web engine's included). Commands on standard input, one answer line each:
//   click X Y          button 1 at (X, Y)            -> "first F settled S events N"
//   key KEYSYM         a key, e.g. Down, End, a      -> the same
//   type TEXT          one key per character         -> the same, timed from the last key
//   wheel X Y N        N notches down at (X, Y)      -> the same, timed from the first notch
//   move X Y           the pointer, untimed          -> "ok"
//   mark               starts the clock (a launch)   -> "ok"
//   settle [QUIET]     from the mark (QUIET: ms still) -> the same
//   count MS           damage events during MS ms    -> "events N area A"
//   ignore X Y W H     from now on, changes wholly inside the rectangle do not count (a caret's
//                      blink, an animation); 0 0 0 0 counts everything again -> "ok"
// With --trace FILE every change is written there ("T X Y W H", after a "# command" line).
// F and S are milliseconds from the input; S is the last change before the screen stayed still
// for the quiet time (--quiet, 400 ms), at most --limit ms (8000).
//   screen_probe seed DB MESSAGES READING_MIX
#include "database/email_database.h"
#include "mail_seed.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <poll.h>
#include <sstream>
#include <string>
#include <vector>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

using namespace orvelle;

namespace {

struct Timing {
    double first = -1;
    double settled = -1;
    int events = 0;
    qint64 area = 0;
};

class Probe
{
public:
    Probe(int quietMs, int limitMs, const char *tracePath) : m_quietMs(quietMs), m_limitMs(limitMs)
    {
        if (tracePath)
            m_trace = std::fopen(tracePath, "w");
        m_c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_c))
            return;
        const xcb_setup_t *setup = xcb_get_setup(m_c);
        m_root = xcb_setup_roots_iterator(setup).data->root;
        m_minKeycode = setup->min_keycode;
        m_maxKeycode = setup->max_keycode;
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(m_c, &xcb_damage_id);
        if (!damage || !damage->present)
            return;
        m_damageEvent = damage->first_event;
        free(xcb_damage_query_version_reply(m_c, xcb_damage_query_version(m_c, 1, 1), nullptr));
        m_damage = xcb_generate_id(m_c);
        xcb_damage_create(m_c, m_damage, m_root, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
        xcb_flush(m_c);
        m_ready = true;
    }
    ~Probe()
    {
        if (m_c)
            xcb_disconnect(m_c);
        if (m_trace)
            std::fclose(m_trace);
    }
    bool ready() const { return m_ready; }

    void ignore(int x, int y, int w, int h)
    {
        if (w <= 0 || h <= 0)
            m_ignore.clear();
        else
            m_ignore.push_back({qint16(x), qint16(y), quint16(w), quint16(h)});
    }

    void mark(const std::string &label = {})
    {
        drain();
        m_clock.start();
        if (m_trace && !label.empty())
            std::fprintf(m_trace, "# %s\n", label.c_str());
    }

    // Waits for the changes after the clock's start until the screen stays still.
    Timing settle(int quietOverride = 0)
    {
        const int quietMs = quietOverride > 0 ? quietOverride : m_quietMs;
        Timing t;
        double lastChange = -1;
        while (true) {
            const double now = elapsed();
            const double stillSince = lastChange < 0 ? 0 : lastChange;
            if (now >= m_limitMs || (lastChange >= 0 && now - stillSince >= quietMs))
                break;
            if (!waitEvent(lastChange >= 0 ? std::min(quietMs - (now - stillSince), m_limitMs - now) : m_limitMs - now))
                continue;
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                if ((e->response_type & 0x7f) == m_damageEvent + XCB_DAMAGE_NOTIFY) {
                    const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                    const double at = elapsed();
                    traceEvent(at, d->area);
                    if (ignored(d->area)) {
                        free(e);
                        continue;
                    }
                    if (t.first < 0)
                        t.first = at;
                    lastChange = at;
                    ++t.events;
                    t.area += qint64(d->area.width) * d->area.height;
                }
                free(e);
            }
        }
        t.settled = lastChange;
        if (m_trace)
            std::fflush(m_trace);
        return t;
    }

    Timing count(int ms)
    {
        Timing t;
        mark("count");
        while (elapsed() < ms) {
            if (!waitEvent(ms - elapsed()))
                continue;
            while (xcb_generic_event_t *e = xcb_poll_for_event(m_c)) {
                if ((e->response_type & 0x7f) == m_damageEvent + XCB_DAMAGE_NOTIFY) {
                    const auto *d = reinterpret_cast<xcb_damage_notify_event_t *>(e);
                    traceEvent(elapsed(), d->area);
                    if (ignored(d->area)) {
                        free(e);
                        continue;
                    }
                    ++t.events;
                    t.area += qint64(d->area.width) * d->area.height;
                }
                free(e);
            }
        }
        if (m_trace)
            std::fflush(m_trace);
        return t;
    }

    void move(int x, int y)
    {
        xcb_test_fake_input(m_c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root, qint16(x), qint16(y), 0);
        xcb_flush(m_c);
    }

    void button(int number)
    {
        xcb_test_fake_input(m_c, XCB_BUTTON_PRESS, quint8(number), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_BUTTON_RELEASE, quint8(number), XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
    }

    bool key(const std::string &name)
    {
        const quint32 sym = keysym(name);
        const quint8 code = keycodeOf(sym);
        if (code == 0)
            return false;
        xcb_test_fake_input(m_c, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_test_fake_input(m_c, XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
        xcb_flush(m_c);
        return true;
    }

    // Round trip, so that the server has taken the input before the clock starts.
    void sync() { free(xcb_get_input_focus_reply(m_c, xcb_get_input_focus(m_c), nullptr)); }

private:
    bool ignored(const xcb_rectangle_t &r) const
    {
        for (const xcb_rectangle_t &i : m_ignore)
            if (r.x >= i.x && r.y >= i.y && r.x + r.width <= i.x + i.width && r.y + r.height <= i.y + i.height)
                return true;
        return false;
    }

    void traceEvent(double at, const xcb_rectangle_t &r)
    {
        if (m_trace)
            std::fprintf(m_trace, "%.1f %d %d %d %d\n", at, r.x, r.y, r.width, r.height);
    }

    double elapsed() const { return double(m_clock.nsecsElapsed()) / 1e6; }

    bool waitEvent(double ms)
    {
        pollfd p{xcb_get_file_descriptor(m_c), POLLIN, 0};
        return ::poll(&p, 1, std::max(1, int(ms))) > 0;
    }

    void drain()
    {
        xcb_damage_subtract(m_c, m_damage, XCB_NONE, XCB_NONE);
        sync();
        while (xcb_generic_event_t *e = xcb_poll_for_event(m_c))
            free(e);
    }

    static quint32 keysym(const std::string &name)
    {
        static const std::pair<const char *, quint32> named[] = {
            {"Down", 0xff54}, {"Up", 0xff52}, {"End", 0xff57}, {"Home", 0xff50}, {"Return", 0xff0d},
            {"Escape", 0xff1b}, {"Page_Down", 0xff56}, {"Page_Up", 0xff55}, {"BackSpace", 0xff08},
            {"space", 0x20}};
        for (const auto &[n, s] : named)
            if (name == n)
                return s;
        return name.size() == 1 ? quint32(quint8(name[0])) : 0;
    }

    quint8 keycodeOf(quint32 sym)
    {
        if (sym == 0)
            return 0;
        const quint8 count = quint8(m_maxKeycode - m_minKeycode + 1);
        xcb_get_keyboard_mapping_reply_t *map =
            xcb_get_keyboard_mapping_reply(m_c, xcb_get_keyboard_mapping(m_c, m_minKeycode, count), nullptr);
        if (!map)
            return 0;
        const xcb_keysym_t *syms = xcb_get_keyboard_mapping_keysyms(map);
        const int per = map->keysyms_per_keycode;
        quint8 found = 0;
        for (int k = 0; k < count && !found; ++k)
            if (syms[k * per] == sym)
                found = quint8(m_minKeycode + k);
        free(map);
        return found;
    }

    xcb_connection_t *m_c = nullptr;
    xcb_window_t m_root = 0;
    xcb_damage_damage_t m_damage = 0;
    quint8 m_damageEvent = 0;
    quint8 m_minKeycode = 8, m_maxKeycode = 255;
    int m_quietMs;
    int m_limitMs;
    bool m_ready = false;
    QElapsedTimer m_clock;
    std::FILE *m_trace = nullptr;
    std::vector<xcb_rectangle_t> m_ignore;
};

void answer(const Timing &t)
{
    std::printf("first %.1f settled %.1f events %d area %lld\n", t.first, t.settled, t.events, qlonglong(t.area));
    std::fflush(stdout);
}

int seed(const QString &path, int messages, int readingMix)
{
    EmailDatabase database(path);
    test::MailSeed().withReadingMix(readingMix).seed(database, messages);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 5 && args.at(1) == QLatin1String("seed"))
        return seed(args.at(2), args.at(3).toInt(), args.at(4).toInt());
    int quietMs = 400, limitMs = 8000;
    QByteArray tracePath;
    for (qsizetype i = 1; i + 1 < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--quiet"))
            quietMs = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--limit"))
            limitMs = args.at(i + 1).toInt();
        if (args.at(i) == QLatin1String("--trace"))
            tracePath = args.at(i + 1).toLocal8Bit();
    }
    Probe probe(quietMs, limitMs, tracePath.isEmpty() ? nullptr : tracePath.constData());
    if (!probe.ready()) {
        std::fprintf(stderr, "screen_probe: no X display with DAMAGE and XTEST\n");
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "mark") {
            probe.mark(line);
            std::printf("ok\n");
            std::fflush(stdout);
        } else if (verb == "settle") {
            int quiet = 0;
            in >> quiet;
            answer(probe.settle(quiet));
        } else if (verb == "move") {
            int x = 0, y = 0;
            in >> x >> y;
            probe.move(x, y);
            probe.sync();
            std::printf("ok\n");
            std::fflush(stdout);
        } else if (verb == "click") {
            int x = 0, y = 0;
            in >> x >> y;
            probe.move(x, y);
            probe.sync();
            probe.mark(line);
            probe.button(1);
            answer(probe.settle());
        } else if (verb == "key") {
            std::string name;
            in >> name;
            probe.mark(line);
            if (!probe.key(name)) {
                std::printf("error unknown key %s\n", name.c_str());
                std::fflush(stdout);
                continue;
            }
            answer(probe.settle());
        } else if (verb == "type") {
            std::string text;
            std::getline(in >> std::ws, text);
            for (size_t i = 0; i < text.size(); ++i) {
                if (i + 1 == text.size())
                    probe.mark(line);
                probe.key(std::string(1, text[i]));
                probe.sync();
            }
            answer(probe.settle());
        } else if (verb == "wheel") {
            int x = 0, y = 0, n = 0;
            in >> x >> y >> n;
            probe.move(x, y);
            probe.sync();
            // Timed from the first notch: the list takes them as they come.
            probe.mark(line);
            for (int i = 0; i < n; ++i)
                probe.button(5);
            probe.sync();
            answer(probe.settle());
        } else if (verb == "ignore") {
            int x = 0, y = 0, w = 0, h = 0;
            in >> x >> y >> w >> h;
            probe.ignore(x, y, w, h);
            std::printf("ok\n");
            std::fflush(stdout);
        } else if (verb == "count") {
            int ms = 0;
            in >> ms;
            const Timing t = probe.count(ms);
            std::printf("events %d area %lld\n", t.events, qlonglong(t.area));
            std::fflush(stdout);
        } else {
            std::printf("error unknown command\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
