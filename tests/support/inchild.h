#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// Runs body in a child process and returns its exit status (99 when it did not exit): the child
// may change who it is or what it sees mounted without touching the test's own process.
inline int inChild(const std::function<int()> &body)
{
    const pid_t pid = ::fork();
    if (pid == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Runs body in a child process as the user nobody, since file permissions bind only an
// unprivileged user; its result is the child's exit status, 77 when it could not become nobody.
inline int asNobody(const std::function<int()> &body)
{
    return inChild([&] {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            return 77;
        return body();
    });
}
