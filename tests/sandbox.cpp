#include "sandbox.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <sched.h>
#include <spawn.h>
#include <sys/mount.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

std::string dir;  // the case's directory on the host: results travel through it
std::string cgroup;  // the case's cgroup on the host, empty for none

std::string at(const std::string& name) { return dir + "/" + name; }

// Whether /etc/sv lies inside the overlay /etc (BRENK_SANDBOX_LAYOUT=overlay) rather than
// on a tmpfs of its own.
bool overlayLayout() {
    const char* layout = getenv("BRENK_SANDBOX_LAYOUT");
    return layout && std::string(layout) == "overlay";
}

bool writeAll(const std::string& path, const std::string& data, mode_t mode = 0644) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    ok = fchmod(fd, mode) == 0 && ok;
    return close(fd) == 0 && ok;
}

// Writes a file of /proc, which takes no mode.
bool writeProc(const std::string& path, const std::string& data) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = write(fd, data.data(), data.size()) == ssize_t(data.size());
    return close(fd) == 0 && ok;
}

std::string readAll(const std::string& path) {
    std::string s;
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return s;
    char buf[65536];
    for (ssize_t n; (n = read(fd, buf, sizeof buf)) > 0;) s.append(buf, size_t(n));
    close(fd);
    return s;
}

[[noreturn]] void bail(const char* file, const std::string& why) {
    writeAll(at(file), why + ": " + strerror(errno));
    _exit(77);
}

void mkdirs(const std::string& path) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) bail("fail", "mkdir " + path);
}

// Runs argv with the environment env, output to the files out and err (empty: ours),
// and returns its exit status or 128 + signal.
int run(const std::vector<std::string>& args, const std::vector<std::string>& env,
        const std::string& out, const std::string& err, const std::string& in = "/dev/null") {
    std::vector<char*> argv, envp;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    // Nothing of the test runner's (ctest's pipes) reaches the case.
    posix_spawn_file_actions_addclosefrom_np(&fa, 3);
    if (!out.empty()) posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!err.empty()) posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid;
    int e = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (e != 0) {
        errno = e;
        bail("fail", "spawn " + args[0]);
    }
    // As the init of the sandbox's pid namespace: orphans that end meanwhile are reaped, as
    // a real init reaps them (a daemon's stop command waits until its process is gone).
    int status;
    for (pid_t r; (r = waitpid(-1, &status, 0)) != pid;)
        if (r < 0 && errno != EINTR) bail("fail", "wait");
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string stateOf(const std::string& path, const struct stat& before, std::string& content) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "0 - 0 0 0 0 0 0 0 0";
    char kind = S_ISREG(st.st_mode) ? 'f' : S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l'
              : S_ISFIFO(st.st_mode) ? 'p' : 'o';
    if (kind == 'f') content = readAll(path);
    if (kind == 'l') {
        char buf[4096];
        ssize_t n = readlink(path.c_str(), buf, sizeof buf);
        if (n > 0) content.assign(buf, size_t(n));
    }
    char line[256];
    snprintf(line, sizeof line, "1 %c %o %lld %lu %u %u %lu %u %u", kind, unsigned(st.st_mode & 07777),
             (long long)st.st_size,
             (unsigned long)st.st_ino, unsigned(st.st_uid), unsigned(st.st_gid),
             (unsigned long)before.st_ino, unsigned(before.st_uid), unsigned(before.st_gid));
    return line;
}

// Makes a private /dev at path and moves it onto /dev: a tmpfs with its own null, zero,
// full, random, urandom and tty and the usual links. Where no device node may be made
// (a user namespace), each node is the machine's, bound over an empty file: it can then
// be read and written, but neither replaced, removed nor changed.
void privateDev(const std::string& path) {
    mkdirs(path);
    if (mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0) bail("fail", "mount tmpfs for /dev");
    const struct {
        const char* name;
        unsigned major, minor;
    } nodes[] = {{"null", 1, 3}, {"zero", 1, 5}, {"full", 1, 7}, {"random", 1, 8}, {"urandom", 1, 9}, {"tty", 5, 0}};
    for (const auto& n : nodes) {
        std::string node = path + "/" + n.name;
        if (mknod(node.c_str(), S_IFCHR | 0666, makedev(n.major, n.minor)) == 0) {
            if (chmod(node.c_str(), 0666) != 0) bail("fail", "chmod " + node);
            continue;
        }
        std::string host = std::string("/dev/") + n.name;
        if (!writeAll(node, "", 0666) || mount(host.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0)
            bail("fail", "bind " + host + " into the private /dev");
    }
    const char* links[][2] = {{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                              {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}};
    for (const auto& l : links)
        if (symlink(l[1], (path + "/" + l[0]).c_str()) != 0) bail("fail", std::string("link /dev/") + l[0]);
    if (mkdir((path + "/shm").c_str(), 01777) != 0 || chmod((path + "/shm").c_str(), 01777) != 0) bail("fail", "mkdir /dev/shm");
    if (mount(path.c_str(), "/dev", nullptr, MS_MOVE, nullptr) != 0) bail("fail", "move the private /dev onto /dev");
}

// Inside the new namespaces, as their first process: builds the sandbox, runs the case.
[[noreturn]] void inside(const Sandbox& box, const std::vector<std::string>& args) {
    std::string m = at("m");
    std::string scratch = "mode=0755" + (box.etcSize.empty() ? "" : ",size=" + box.etcSize);
    if (mount("tmpfs", m.c_str(), "tmpfs", 0, scratch.c_str()) != 0) bail("skip", "mount tmpfs");
    mkdirs(m + "/upper");
    mkdirs(m + "/work");
    std::string opts = "lowerdir=/etc,upperdir=" + m + "/upper,workdir=" + m + "/work";
    if (overlayLayout()) {
        // As on live systems and in containers: the service tree in a read-only lower
        // layer on a file system of its own, above the machine's /etc, and what is written
        // going to the upper layer on another. Its /etc/sv is opaque: the machine's own
        // /etc/sv, if any, stays hidden below it.
        std::string lower = m + "/lower";
        mkdirs(lower);
        if (mount("tmpfs", lower.c_str(), "tmpfs", 0, "mode=0755") != 0) bail("skip", "mount tmpfs for the lower layer");
        mkdirs(lower + "/sv");
        bool user = geteuid() != 0 || getenv("BRENK_SANDBOX_USERNS");
        const char* opaque = user ? "user.overlay.opaque" : "trusted.overlay.opaque";
        if (setxattr((lower + "/sv").c_str(), opaque, "y", 1, 0) != 0) bail("skip", "make the lower /etc/sv opaque");
        for (const File& f : box.files) {
            if (!f.path.starts_with("/etc/sv/")) continue;
            std::string at = lower + f.path.substr(4);
            mkdirs(std::filesystem::path(at).parent_path());
            if (!writeAll(at, f.content, f.mode)) bail("fail", "write " + f.path + " into the lower layer");
        }
        if (mount(nullptr, lower.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) bail("fail", "make the lower layer read-only");
        opts = "lowerdir=" + lower + ":/etc,upperdir=" + m + "/upper,workdir=" + m + "/work" + (user ? ",userxattr" : "");
    }
    if (mount("overlay", "/etc", "overlay", 0, opts.c_str()) != 0) bail("skip", "mount overlay on /etc");
    if (mount("tmpfs", "/var/log", "tmpfs", 0, "mode=0755") != 0) bail("skip", "mount tmpfs on /var/log");
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) bail("skip", "mount tmpfs on /run");
    privateDev(m + "/dev");
    if (box.proc ? mount("proc", "/proc", "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr)
                 : mount("tmpfs", "/proc", "tmpfs", 0, "mode=0555"))
        bail("skip", "mount /proc");
    // Over the machine's cgroup mounts, all of them hidden: the case's own cgroup2 as the
    // unified layout has it, or a read-only tmpfs where the case has none.
    unsigned long cgFlags = MS_NOSUID | MS_NODEV | MS_NOEXEC;
    if (box.cgroups == Cgroups::none ? mount("tmpfs", "/sys/fs/cgroup", "tmpfs", cgFlags | MS_RDONLY, "mode=0755")
                                     : mount("cgroup2", "/sys/fs/cgroup", "cgroup2",
                                             cgFlags | (box.cgroups == Cgroups::readOnly ? MS_RDONLY : 0), nullptr))
        bail("skip", "mount a cgroup2 of the sandbox's own");

    // Nothing of the machine's service tree or boot configuration may show through. In a
    // user namespace the overlay cannot hide the machine's files (a removal fails), so
    // /etc/sv gets a tmpfs of its own, and an /etc/rc.conf that stays fails the case.
    std::error_code ec;
    if (!overlayLayout()) {
        mkdirs("/etc/sv");
        if (mount("tmpfs", "/etc/sv", "tmpfs", 0, "mode=0755") != 0) bail("fail", "mount tmpfs on /etc/sv");
    } else {
        std::set<std::string> want, got;
        for (const File& f : box.files)
            if (f.path.starts_with("/etc/sv/")) want.insert(f.path.substr(8, f.path.find('/', 8) - 8));
        for (const auto& e : std::filesystem::directory_iterator("/etc/sv", ec)) got.insert(e.path().filename());
        if (ec || want != got) bail("fail", "the machine's /etc/sv shows through the sandbox");
    }
    std::filesystem::remove("/etc/rc.conf", ec);
    struct stat st;
    if (lstat("/etc/rc.conf", &st) == 0) bail("fail", "the machine's /etc/rc.conf shows through the sandbox");
    if (box.logDir) mkdirs("/var/log/sv");
    for (const File& f : box.files) {
        // Only the sandbox's private trees may be written.
        if (!f.path.starts_with("/etc/") && !f.path.starts_with("/var/log/")) bail("fail", "outside the sandbox: " + f.path);
        if (overlayLayout() && f.path.starts_with("/etc/sv/")) continue;  // in the lower layer already
        mkdirs(std::filesystem::path(f.path).parent_path());
        if (!writeAll(f.path, f.content, f.mode)) bail("fail", "write " + f.path);
    }

    std::string brenk = BRENK_BINARY, metrics = METRICS_BINARY, boot = BOOT_BINARY;
    std::vector<std::string> shellEnv = {"PATH=/usr/bin:/bin", "HOME=/", "BRENK=" + brenk, "BRENK_METRICS=" + metrics,
                                         "BRENK_BOOT=" + boot, "BRENK_EXAMPLES=" BRENK_SOURCE_DIR "/examples/daemons",
                                         "BRENK_HOLD=" HOLD_LIBRARY};
    if (!box.before.empty() && run({"/bin/sh", "-c", box.before}, shellEnv, "", "") != 0)
        bail("fail", "before: " + box.before);

    std::vector<struct stat> before(box.keep.size());
    for (size_t i = 0; i < box.keep.size(); i++)
        if (lstat(box.keep[i].c_str(), &before[i]) != 0) before[i] = {};

    std::vector<std::string> argv = {box.metrics ? metrics : box.boot ? boot : brenk};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> env = {"HOME=/", "PATH=/usr/bin:/bin"};
    env.insert(env.end(), box.env.begin(), box.env.end());
    if (chdir(box.cwd.c_str()) != 0) bail("fail", "chdir " + box.cwd);
    mode_t old = umask(box.umask);
    writeAll(at("in"), box.input);
    int status = run(argv, env, box.output.empty() ? at("out") : box.output, at("err"), at("in"));
    umask(old);
    if (chdir("/") != 0) bail("fail", "chdir /");
    writeAll(at("status"), std::to_string(status));

    if (!box.after.empty()) run({"/bin/sh", "-c", box.after}, shellEnv, at("after"), "");
    for (size_t i = 0; i < box.keep.size(); i++) {
        std::string content;
        std::string meta = stateOf(box.keep[i], before[i], content);
        writeAll(at("k" + std::to_string(i)), content);
        writeAll(at("k" + std::to_string(i) + ".meta"), meta);
    }
    _exit(0);
}

pid_t initPid;

void killInit(int) { kill(initPid, SIGKILL); }

// The first child: enters the namespaces and waits for the sandbox's init.
[[noreturn]] void enter(const Sandbox& box, const std::vector<std::string>& args) {
    uid_t uid = geteuid();
    gid_t gid = getegid();
    bool user = uid != 0 || getenv("BRENK_SANDBOX_USERNS");
    if (cgroup.empty() || !writeProc(cgroup + "/cgroup.procs", "0")) bail("skip", "join a cgroup of the sandbox's own");
    int flags = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWCGROUP | (user ? CLONE_NEWUSER : 0);
    if (unshare(flags) != 0)
        bail("skip", user ? "unshare user, mount, pid and cgroup namespaces" : "unshare mount, pid and cgroup namespaces");
    if (user) {
        if (!writeProc("/proc/self/setgroups", "deny") ||
            !writeProc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
            !writeProc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
            bail("skip", "map the user namespace to root");
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) bail("skip", "make / private");
    initPid = fork();
    if (initPid < 0) bail("skip", "fork");
    if (initPid == 0) inside(box, args);
    signal(SIGALRM, killInit);
    alarm(box.seconds);
    int status;
    while (waitpid(initPid, &status, 0) < 0)
        if (errno != EINTR) _exit(1);
    if (WIFSIGNALED(status)) {
        writeAll(at("fail"), "the case did not finish within " + std::to_string(box.seconds) + " s");
        _exit(1);
    }
    _exit(WEXITSTATUS(status));
}

}  // namespace

File script(const std::string& path, const std::string& body, mode_t mode) {
    return {path, "#!/bin/sh\n" + body + "\n", mode};
}

std::vector<File> service(const std::string& name, const std::string& up, const std::string& down) {
    std::vector<File> f = {script("/etc/sv/" + name + "/up", up)};
    if (!down.empty()) f.push_back(script("/etc/sv/" + name + "/down", down));
    return f;
}

std::vector<File> with(std::vector<File> files, const std::vector<File>& more) {
    files.insert(files.end(), more.begin(), more.end());
    return files;
}

std::function<void(const Result&)> afterIs(const std::string& want) {
    return [want](const Result& r) { EXPECT_TRUE(r.after == want) << "after printed " << r.after; };
}

std::string startBg(const std::string& cmd) {
    return cmd + " >/dev/null 2>&1 & pid=$!; me=$(tr '\\0' ' ' < /proc/$$/cmdline); for i in $(seq 500); do "
           "[ \"$(tr '\\0' ' ' < /proc/$pid/cmdline)\" != \"$me\" ] && break; sleep 0.01; done";
}

std::string lines(size_t n) {
    std::string s;
    for (int i = 0; s.size() < n; i++) s += "line " + std::to_string(i) + "\n";
    s.resize(n);
    return s;
}

// The machine's cgroup2 mount and our cgroup in it: where the cases' cgroups are made.
static std::string hostCgroup() {
    struct statfs fs;
    for (const char* m : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
        if (statfs(m, &fs) != 0 || fs.f_type != CGROUP2_SUPER_MAGIC) continue;
        std::string own = readAll("/proc/self/cgroup");
        size_t at = own.find("0::/");
        if (at != 0 && (at = own.find("\n0::/")) != std::string::npos) at++;
        if (at == std::string::npos) return "";
        own = own.substr(at + 3, own.find('\n', at) - at - 3);
        return m + (own == "/" ? "" : own);
    }
    return "";
}

// Removes the cgroup and every cgroup below it, deepest first.
static void removeCgroups(const std::string& cg) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(cg, ec))
        if (e.is_directory(ec)) removeCgroups(e.path());
    rmdir(cg.c_str());
}

// Kills what is left in the case's cgroup and removes it with every cgroup below it; waits
// up to 30 s for its processes to end (a daemon killed while it writes its data).
static void removeCgroupTree(const std::string& cg) {
    for (int i = 0; i < 3000 && access(cg.c_str(), F_OK) == 0; i++) {
        writeProc(cg + "/cgroup.kill", "1");
        if (readAll(cg + "/cgroup.events").find("populated 1") == std::string::npos) removeCgroups(cg);
        if (access(cg.c_str(), F_OK) == 0) usleep(10000);
    }
}

Result runBrenk(const Sandbox& box, const std::vector<std::string>& args) {
    Result r;
    char tmpl[] = "/tmp/brenk-e2e-XXXXXX";
    if (!mkdtemp(tmpl)) {
        r.fail = std::string("mkdtemp: ") + strerror(errno);
        return r;
    }
    dir = tmpl;
    chmod(dir.c_str(), 0755);
    mkdir(at("m").c_str(), 0755);
    static int cases = 0;
    cgroup = hostCgroup();
    if (!cgroup.empty()) {
        cgroup += "/brenk-e2e-" + std::to_string(getpid()) + "-" + std::to_string(++cases);
        // One of the same name is left by a run that was killed, whose PID we took: it
        // goes first, with what it holds.
        if (mkdir(cgroup.c_str(), 0755) != 0 && errno == EEXIST) removeCgroupTree(cgroup);
        if (access(cgroup.c_str(), F_OK) != 0 && mkdir(cgroup.c_str(), 0755) != 0) cgroup.clear();
    }
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) enter(box, args);
    int status = 0;
    if (pid > 0)
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (!cgroup.empty()) removeCgroupTree(cgroup);
    r.skip = readAll(at("skip"));
    r.fail = readAll(at("fail"));
    if (pid < 0) r.fail = "fork failed";
    if (r.skip.empty() && r.fail.empty()) {
        std::string st = readAll(at("status"));
        r.status = st.empty() ? -1 : atoi(st.c_str());
        r.out = readAll(at("out"));
        r.err = readAll(at("err"));
        r.after = readAll(at("after"));
        for (size_t i = 0; i < box.keep.size(); i++) {
            FileState& f = r.files[box.keep[i]];
            std::string meta = readAll(at("k" + std::to_string(i) + ".meta"));
            int exists = 0;
            char kind = '-';
            unsigned mode = 0, uid = 0, gid = 0, uidBefore = 0, gidBefore = 0;
            unsigned long ino = 0, inoBefore = 0;
            long long size = 0;
            sscanf(meta.c_str(), "%d %c %o %lld %lu %u %u %lu %u %u", &exists, &kind, &mode, &size, &ino, &uid,
                   &gid, &inoBefore, &uidBefore, &gidBefore);
            f.size = off_t(size);
            f.exists = exists;
            f.kind = kind;
            f.mode = mode;
            f.ino = ino;
            f.inoBefore = inoBefore;
            f.uid = uid;
            f.gid = gid;
            f.uidBefore = uidBefore;
            f.gidBefore = gidBefore;
            f.content = readAll(at("k" + std::to_string(i)));
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return r;
}

// Compares bytes; large ones are reported by size and first difference, not in full.
static void expectBytes(const std::string& want, const std::string& got, const std::string& what) {
    if (want.size() < 4096 && got.size() < 4096) {
        EXPECT_EQ(want, got) << what;
        return;
    }
    size_t at = std::mismatch(want.begin(), want.begin() + std::min(want.size(), got.size()), got.begin()).first - want.begin();
    EXPECT_TRUE(want == got) << what << ": " << got.size() << " bytes, " << want.size() << " wanted, first difference at " << at;
}

void runCase(const Case& c) {
#ifdef BRENK_SANITIZED
    // The sanitizers' runtime reads /proc/self/maps before main and cannot start without it.
    if (!c.box.proc) GTEST_SKIP() << "a sanitized brenk cannot run without /proc";
#endif
    if (!c.rootOnly.empty() && (geteuid() != 0 || getenv("BRENK_SANDBOX_USERNS")))
        GTEST_SKIP() << "root pass only: " << c.rootOnly;
    Sandbox box = c.box;
    for (const auto& f : c.files) box.keep.push_back(f.first);
    Result r = runBrenk(box, c.args);
    SANDBOX_OR_SKIP(r);
    if (c.out) expectBytes(*c.out, r.out, "standard output");
    EXPECT_EQ(c.status, r.status);
    EXPECT_EQ(c.err, r.err);
    for (const auto& [path, want] : c.files) {
        const FileState& f = r.files[path];
        if (!want) {
            EXPECT_FALSE(f.exists) << path << " should be absent";
        } else {
            EXPECT_TRUE(f.exists) << path << " should exist";
            expectBytes(*want, f.content, path);
        }
    }
    if (c.check) c.check(r);
}
