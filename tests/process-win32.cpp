// Starting, watching and killing the child on Windows: CreateProcess with the
// standard handles a test asks for, pipes read only as far as they hold data,
// so that no read blocks, and a job object around the child, so that a kill
// ends whatever it started too (the command processor that runs "pause").

#include "process.h"

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <stdexcept>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// Appends `arg` to a command line so that the C runtime's parser reads it
// back as it is: quoted when it is empty or holds a blank or a quote, with
// the backslashes before a quote doubled.
void append_argument(std::wstring& line, const std::wstring& arg)
{
    if (!line.empty())
        line += L' ';
    if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
        line += arg;
        return;
    }
    line += L'"';
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        line.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    line.append(backslashes * 2, L'\\');
    line += L'"';
}

// Whether two "NAME=value" entries name the same variable; Windows compares
// names without regard to case.
bool same_name(const std::wstring& a, const std::wstring& b)
{
    const size_t a_end = a.find(L'=', 1);
    const size_t b_end = b.find(L'=', 1);
    return a_end == b_end && CompareStringOrdinal(a.c_str(), static_cast<int>(a_end), b.c_str(),
                                                  static_cast<int>(b_end), TRUE) == CSTR_EQUAL;
}

// The test's environment with `overrides` put in place of, or beside, its
// own, as the block CreateProcess takes: sorted by name, without regard to
// case, each entry ended by a null, the whole by one more.
std::wstring environment_with(const std::vector<std::string>& overrides)
{
    std::vector<std::wstring> changes;
    for (const std::string& entry : overrides)
        changes.push_back(wide(entry));

    std::vector<std::wstring> env;
    wchar_t* const block = GetEnvironmentStringsW();
    if (!block)
        fail("GetEnvironmentStringsW");
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring own = entry;
        const bool overridden =
            std::any_of(changes.begin(), changes.end(),
                        [&](const std::wstring& c) { return same_name(c, own); });
        if (!overridden)
            env.push_back(own);
    }
    FreeEnvironmentStringsW(block);
    env.insert(env.end(), changes.begin(), changes.end());

    std::sort(env.begin(), env.end(), [](const std::wstring& a, const std::wstring& b) {
        return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring joined;
    for (const std::wstring& entry : env) {
        joined += entry;
        joined += L'\0';
    }
    joined += L'\0';
    return joined;
}

// One handle the test owns, closed when it goes.
class Handle {
public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    ~Handle() { reset(); }
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept
    {
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    HANDLE release()
    {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset()
    {
        if (h_)
            CloseHandle(h_);
        h_ = nullptr;
    }

private:
    HANDLE h_ = nullptr;
};

// Both ends of an anonymous pipe; only `child` is inherited.
struct Pipe {
    Handle read;
    Handle write;
};

Pipe make_pipe(bool child_reads)
{
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    if (!CreatePipe(&read, &write, nullptr, 0))
        fail("CreatePipe");
    SetHandleInformation(child_reads ? read : write, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return {Handle(read), Handle(write)};
}

SECURITY_ATTRIBUTES inherited()
{
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

// A message-mode named pipe: the test reads at the server end, one message
// for each write made at the client end, which the child gets.
Pipe make_message_pipe()
{
    static std::atomic<unsigned> count{0};
    const std::wstring name = L"\\\\.\\pipe\\phonebook-tests-" +
                              std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(count++);
    HANDLE server = CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 65536, 0, nullptr);
    if (server == INVALID_HANDLE_VALUE)
        fail("CreateNamedPipeW");
    Handle server_end(server);
    SECURITY_ATTRIBUTES attributes = inherited();
    HANDLE client =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, &attributes, OPEN_EXISTING, 0, nullptr);
    if (client == INVALID_HANDLE_VALUE)
        fail("CreateFileW on the named pipe");
    return {std::move(server_end), Handle(client)};
}

// Appends what `pipe` holds now to `into`, and the size of each message to
// `writes` if given; closes `pipe` at its end. Reads only what is there, so
// it never blocks.
void read_available(Handle& pipe, std::string& into, std::vector<size_t>* writes)
{
    char bytes[65536];  // more than any one write of the program: a message is never cut
    while (pipe) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe.get(), nullptr, 0, nullptr, &available, nullptr)) {
            pipe.reset();  // every writer has gone
            return;
        }
        if (available == 0)
            return;
        DWORD got = 0;
        const DWORD size = std::min<DWORD>(available, sizeof bytes);
        if (!ReadFile(pipe.get(), bytes, writes ? DWORD{sizeof bytes} : size, &got, nullptr) &&
            GetLastError() != ERROR_MORE_DATA) {
            pipe.reset();
            return;
        }
        into.append(bytes, got);
        if (writes)
            writes->push_back(got);
    }
}

}  // namespace

std::wstring wide(const std::string& text, unsigned code_page)
{
    if (text.empty())
        return {};
    const int length = static_cast<int>(text.size());
    const int size = MultiByteToWideChar(code_page, 0, text.data(), length, nullptr, 0);
    if (size <= 0)
        fail("MultiByteToWideChar");
    std::wstring converted(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(code_page, 0, text.data(), length, &converted[0], size);
    return converted;
}

struct Process::Child {
    Handle process;
    Handle job;
    Handle out;
    Handle err;
    bool out_packets = false;

    void drain(Outcome& outcome)
    {
        read_available(out, outcome.out, out_packets ? &outcome.writes : nullptr);
        read_available(err, outcome.err, nullptr);
    }
};

Process::Process(const std::vector<std::string>& command, const Options& options)
    : child_(std::make_unique<Child>())
{
    // The handle each standard stream of the child is to be (null for closed),
    // and the test's end of it, if the test keeps one.
    Handle child_side[3];
    Handle parent_side[3];
    const Stream* streams[3] = {&options.in, &options.out, &options.err};
    for (int n = 0; n < 3; ++n) {
        SECURITY_ATTRIBUTES attributes = inherited();
        switch (streams[n]->kind) {
            case Stream::Kind::captured: {
                Pipe pipe = make_pipe(n == 0);
                child_side[n] = std::move(n == 0 ? pipe.read : pipe.write);
                parent_side[n] = std::move(n == 0 ? pipe.write : pipe.read);
                break;
            }
            case Stream::Kind::packets: {
                Pipe pipe = make_message_pipe();
                child_side[n] = std::move(pipe.write);
                parent_side[n] = std::move(pipe.read);
                break;
            }
            case Stream::Kind::null: {
                HANDLE null = CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                          OPEN_EXISTING, 0, nullptr);
                if (null == INVALID_HANDLE_VALUE)
                    fail("CreateFileW NUL");
                child_side[n] = Handle(null);
                break;
            }
            case Stream::Kind::full:
                throw std::runtime_error("Windows has no device where every write fails");
            case Stream::Kind::closed:
                break;
            case Stream::Kind::broken: {
                Pipe pipe = make_pipe(false);
                pipe.read.reset();
                child_side[n] = std::move(pipe.write);
                break;
            }
            case Stream::Kind::console_input: {
                HANDLE input = CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                                           OPEN_EXISTING, 0, nullptr);
                if (input == INVALID_HANDLE_VALUE)
                    fail("CreateFileW CONIN$");
                child_side[n] = Handle(input);
                break;
            }
            case Stream::Kind::handle: {
                // An inherited copy, so that the test's own stays as it was.
                HANDLE copy = nullptr;
                if (!DuplicateHandle(GetCurrentProcess(),
                                     reinterpret_cast<HANDLE>(streams[n]->handle),
                                     GetCurrentProcess(), &copy, 0, TRUE, DUPLICATE_SAME_ACCESS))
                    fail("DuplicateHandle");
                child_side[n] = Handle(copy);
                break;
            }
        }
    }

    std::wstring line;
    for (const std::string& arg : command)
        append_argument(line, wide(arg, CP_UTF8));
    for (const std::string& arg : options.args)
        append_argument(line, wide(arg));
    std::wstring env = environment_with(options.env);

    // Whatever the child starts stays in its job, and goes with it.
    child_->job = Handle(CreateJobObjectW(nullptr, nullptr));
    if (!child_->job)
        fail("CreateJobObjectW");
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(child_->job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof limits))
        fail("SetInformationJobObject");

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = child_side[0].get();
    startup.hStdOutput = child_side[1].get();
    startup.hStdError = child_side[2].get();
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    const DWORD flags =
        CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | (options.console ? 0 : DETACHED_PROCESS);
    if (!CreateProcessW(nullptr, &line[0], nullptr, nullptr, TRUE, flags, &env[0], nullptr,
                        &startup, &started))
        fail("CreateProcessW");
    child_->process = Handle(started.hProcess);
    Handle thread(started.hThread);
    if (!AssignProcessToJobObject(child_->job.get(), started.hProcess)) {
        TerminateProcess(started.hProcess, 1);
        fail("AssignProcessToJobObject");
    }
    ResumeThread(thread.get());

    // Nothing is written to the child: its captured input ends at once, as
    // the test's end closes with parent_side[0].
    child_->out = std::move(parent_side[1]);
    child_->err = std::move(parent_side[2]);
    child_->out_packets = options.out.kind == Stream::Kind::packets;
}

Process::~Process()
{
    if (child_->process)
        kill();
}

void Process::kill()
{
    TerminateJobObject(child_->job.get(), 1);
    WaitForSingleObject(child_->process.get(), 5000);
    child_->process.reset();
    child_->drain(outcome_);
}

bool Process::collect(Bound wait)
{
    if (!child_->process)
        return true;
    child_->drain(outcome_);
    if (WaitForSingleObject(child_->process.get(), static_cast<DWORD>(wait.count())) !=
        WAIT_OBJECT_0)
        return false;
    DWORD code = 0;
    GetExitCodeProcess(child_->process.get(), &code);
    outcome_.exit_code = static_cast<int>(code);
    child_->process.reset();
    // Whatever it wrote before it ended is in the pipes by now.
    child_->drain(outcome_);
    return true;
}

void fail(const char* what)
{
    throw std::runtime_error(std::string(what) + " failed: error " +
                             std::to_string(GetLastError()));
}
