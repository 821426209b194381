// Entry point: MCP server mode on standard input/output (--mcp-stdio, or run as orvelle-mcp), else
// the application's window.
#include "automation/running_instance.h"
#include "composition/app_composition.h"
#include "mcp/mcp_stdio_server.h"
#include "platform/heap.h"
#include "platform/log.h"

#include <QCoreApplication>
#include <QStringList>
#include <dlfcn.h>
#include <string>
#include <unistd.h>

namespace {

// A launch while the application runs hands its links to it and ends before the desktop module
// (widgets, web engine) is loaded. The probe's application object is gone before the module makes
// its own. -1: no running instance, go on.
int handOverToRunningInstance(int argc, char **argv)
{
    // Read before any application object exists; the module reads them again for its own claim.
    const QString activationToken = qEnvironmentVariable("XDG_ACTIVATION_TOKEN");
    const QString startupId = qEnvironmentVariable("DESKTOP_STARTUP_ID");
    QCoreApplication probe(argc, argv);
    switch (orvelle::running_instance::handOverIfRunning(QCoreApplication::arguments(), activationToken, startupId)) {
    case orvelle::running_instance::Handover::handedOver:
        return 0;
    case orvelle::running_instance::Handover::failed:
        return 1;
    case orvelle::running_instance::Handover::none:
        break;
    }
    return -1;
}

// The desktop module: beside the executable (build tree), else where it is installed.
int runDesktop(int argc, char **argv)
{
    if (const int status = handOverToRunningInstance(argc, argv); status >= 0)
        return status;
    std::string self(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(n > 0 ? size_t(n) : 0);
    const std::string dir = self.substr(0, self.rfind('/') == std::string::npos ? 0 : self.rfind('/'));
    void *module = nullptr;
    for (const std::string &candidate :
         {dir + "/orvelle-desktop.so", std::string(ORVELLE_DESKTOP_MODULE_DIR) + "/orvelle-desktop.so"}) {
        if ((module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)))
            break;
    }
    using Run = int (*)(int, char **, void (*)());
    Run run = module ? reinterpret_cast<Run>(::dlsym(module, "orvelle_run_application")) : nullptr;
    if (!run) {
        orvelle::log::error("❌", "AppDelegate",
                            QStringLiteral("cannot load the desktop module: ") + QString::fromLocal8Bit(::dlerror()));
        return 1;
    }
    return run(argc, argv, &orvelle::composition::installApplication);
}

} // namespace

int main(int argc, char **argv)
{
    orvelle::heap::returnLargeBuffersToTheSystem();
    // The mode is decided before anything else exists.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));

    if (orvelle::MCPStdioServer::shouldRunAsStdioServer(arguments)) {
        const int protocolFd = orvelle::log::protectStandardOutput();
        if (protocolFd < 0) {
            orvelle::log::error("❌", "MCP", QStringLiteral("cannot set up standard output for the protocol"));
            return 1;
        }
        QCoreApplication app(argc, argv);
        QCoreApplication::setApplicationName(QStringLiteral("Orvelle"));
        orvelle::composition::installMcpServer();
        return orvelle::MCPStdioServer::run(STDIN_FILENO, protocolFd);
    }

    return runDesktop(argc, argv);
}
