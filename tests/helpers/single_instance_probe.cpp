// Test helper: a Kalvaro start reduced to its single-instance step.
//   single_instance_probe FOLDER
// Becomes the primary of FOLDER, prints "primary" and runs until killed,
// printing "activated" whenever a later start asks for the window; or, when
// another process holds FOLDER, asks it to show its window, prints "notified"
// and exits 0; exits 3 with the reason on stderr when the primary did not
// acknowledge or the folder takes no lock file.
#include "app/SingleInstance.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fputs("usage: single_instance_probe FOLDER\n", stderr);
        return 2;
    }
    CSingleInstance instance(QString::fromLocal8Bit(argv[1]));
    auto say = [](const char* line) {
        std::fputs(line, stdout);
        std::fflush(stdout);
    };
    if (instance.TryBecomePrimary()) {
        QObject::connect(&instance, &CSingleInstance::activationRequested,
                         [&say] { say("activated\n"); });
        say("primary\n");
        return app.exec();
    }
    if (instance.HeldByAnother() && instance.NotifyPrimary()) {
        say("notified\n");
        return 0;
    }
    std::fprintf(stderr, "%s\n", qPrintable(instance.Error()));
    return 3;
}
