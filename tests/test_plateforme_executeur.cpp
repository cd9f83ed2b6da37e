// The real runner, with real small programs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

#include <string>

#include "platform/executeur.h"

namespace {

// The braces fill the command by position: arguments, then the input, output and error streams.
Issue lancer(std::vector<std::string> arguments, Flux entree = Flux::herite, Flux sortie = Flux::herite,
             Flux erreur = Flux::herite) {
  return executeur_systeme().executer({std::move(arguments), entree, sortie, erreur});
}

// Errors still go to the test's own error stream, so a message from the child stays visible.
Issue capturer(std::vector<std::string> arguments) {
  return lancer(std::move(arguments), Flux::herite, Flux::capture);
}

TEST(Executeur, ExitStatus) {
  Issue vrai = lancer({"/bin/true"});
  EXPECT_TRUE(vrai.demarre);
  EXPECT_EQ(vrai.statut, 0);
  EXPECT_TRUE(vrai.reussi());

  Issue faux = lancer({"/bin/false"});
  EXPECT_TRUE(faux.demarre);
  EXPECT_EQ(faux.statut, 1);
  EXPECT_FALSE(faux.reussi());

  // Shows that the status is decoded: the raw wait value on Linux for exit 42 would be 42 x 256 =
  // 10752.
  EXPECT_EQ(lancer({"/bin/sh", "-c", "exit 42"}).statut, 42);
}

TEST(Executeur, ProgramNotFound) {
  for (const std::vector<std::string>& a : std::vector<std::vector<std::string>>{
           {"/nonexistent/quillmarsh-test"},
           {"quillmarsh-no-such-program"},
           {"/etc/hostname"},  // exists, not executable
           {""},
           {}}) {
    // demarre separates a program that could not be started from one that ran and failed. The
    // empty list has no name to print, hence the guard on a[0].
    Issue i = lancer(a);
    EXPECT_FALSE(i.demarre) << (a.empty() ? "(none)" : a[0]);
    EXPECT_FALSE(i.reussi());
  }
}

TEST(Executeur, KilledByASignal) {
  // $$ is the shell's own process, so the program started here dies without an exit code. The -1
  // lies outside 0 to 255 and cannot be mistaken for one.
  Issue i = lancer({"/bin/sh", "-c", "kill -KILL $$"});
  EXPECT_TRUE(i.demarre);
  EXPECT_EQ(i.statut, -1);
  EXPECT_FALSE(i.reussi());
}

// A bare name is looked up in PATH, and the arguments reach it untouched: no shell.
TEST(Executeur, CaptureWithoutAShell) {
  // A shell would run the $(echo non), expand the star and eat the quotes. As data for %s, even
  // the backslash and the n stay two characters.
  Issue i = capturer({"printf", "%s|%s", "$(echo non) *", "a\"b' \\n"});
  EXPECT_TRUE(i.reussi());
  EXPECT_EQ(i.sortie, "$(echo non) *|a\"b' \\n");
}

TEST(Executeur, LargeOutputIsCaptured) {
  // More than a Linux pipe holds by default (64 KiB), so head blocks until someone reads: waiting
  // for its exit before reading would hang. The bytes are all zero, so a length found by looking
  // for a null would be 0.
  Issue i = capturer({"head", "-c", "300000", "/dev/zero"});
  EXPECT_TRUE(i.reussi());
  EXPECT_EQ(i.sortie.size(), 300000u);
}

// Each child is asked where its streams point.
TEST(Executeur, StreamsDiscardedOrInherited) {
  Issue jete = executeur_systeme().executer(
      {{"/bin/sh", "-c", "readlink /proc/$$/fd/0 /proc/$$/fd/2"}, Flux::jete, Flux::capture, Flux::jete});
  EXPECT_TRUE(jete.reussi());
  EXPECT_EQ(jete.sortie, "/dev/null\n/dev/null\n");

  // With its output thrown away the child cannot print the answer, so it gives it as the exit
  // status of test.
  Issue sortie_jetee = executeur_systeme().executer(
      {{"/bin/sh", "-c", "test \"$(readlink /proc/$$/fd/1)\" = /dev/null"}, Flux::herite, Flux::jete,
       Flux::herite});
  EXPECT_EQ(sortie_jetee.statut, 0);

  char nous[256] = {};
  // readlink adds no final null; the zeroed array and the byte held back supply it.
  ASSERT_GT(readlink("/proc/self/fd/2", nous, sizeof nous - 1), 0);
  Issue herite = executeur_systeme().executer(
      {{"/bin/sh", "-c", "readlink /proc/$$/fd/2"}, Flux::herite, Flux::capture, Flux::herite});
  EXPECT_EQ(herite.sortie, std::string(nous) + "\n");
}

TEST(Executeur, NoDescriptorLeaks) {
  int fuite = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(fuite, 3);
  // Looked for between two line breaks, so that 3 is not found inside 13.
  const std::string f = std::to_string(fuite);
  Issue i = capturer({"/bin/sh", "-c", "ls /proc/$$/fd"});
  close(fuite);
  EXPECT_TRUE(i.reussi());
  // The shell has 0, 1 and 2, and perhaps the directory ls reads; never ours.
  EXPECT_EQ(("\n" + i.sortie).find("\n" + f + "\n"), std::string::npos) << i.sortie;
}

TEST(Executeur, SignalsResetToDefault) {
  struct sigaction ancienne {};
  struct sigaction ignorer {};
  ignorer.sa_handler = SIG_IGN;
  // An ignored signal stays ignored across exec, unlike a handled one, so the child would inherit
  // this setting if the runner did not reset it. The old action is restored before an ASSERT can
  // leave the test.
  sigaction(SIGPIPE, &ignorer, &ancienne);
  Issue i = capturer({"/bin/sh", "-c", "grep SigIgn /proc/$$/status"});
  sigaction(SIGPIPE, &ancienne, nullptr);
  ASSERT_TRUE(i.reussi());
  // "SigIgn:\t<hex mask>"; SIGPIPE is bit 13 (value 0x1000).
  const auto masque = std::stoull(i.sortie.substr(i.sortie.find('\t') + 1), nullptr, 16);
  EXPECT_EQ(masque & (1ull << (SIGPIPE - 1)), 0u) << i.sortie;
}

// An empty handler is needed: by default SIGALRM ends the process, and an ignored signal
// interrupts no call.
void rien(int) {}

// Signals that arrive while the runner reads or waits do not cut the wait short.
TEST(Executeur, SignalsDuringTheWait) {
  struct sigaction action {};
  struct sigaction ancienne {};
  action.sa_handler = rien;  // no SA_RESTART: read and waitpid see EINTR
  sigaction(SIGALRM, &action, &ancienne);
  // A tick every 5 ms, so each 0.2 s sleep meets about 40 of them.
  itimerval tic{{0, 5000}, {0, 5000}};
  setitimer(ITIMER_REAL, &tic, nullptr);

  Issue attente = lancer({"sleep", "0.2"});
  Issue lecture = capturer({"/bin/sh", "-c", "sleep 0.2; printf fini"});

  itimerval arret{};
  // A zero value disarms the timer. This goes before the old action is put back, because a late
  // tick would then end the process.
  setitimer(ITIMER_REAL, &arret, nullptr);
  sigaction(SIGALRM, &ancienne, nullptr);

  EXPECT_TRUE(attente.reussi());
  EXPECT_TRUE(lecture.reussi());
  EXPECT_EQ(lecture.sortie, "fini");
}

}  // namespace
