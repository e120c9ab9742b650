# The lanes of CI, each declared once: its name and the function of .ci/run
# that it runs. .ci/run has GNU make run them side by side,
#   make -k -O -jLANES -f .ci/lanes.mk LANE...
# all at once, each sealed (.ci/run seal: a PID and a mount namespace of its
# own, its own /tmp, a time limit); within each, make and ctest start no job
# while the load is past 1.5 a core.
#   native    in a clone whose path is odd, the README's commands (the
#             program, then the tests); the manual pages linted; the Debian
#             package, which lintian checks
#   sanitize  the tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   pselect   the wait for a key through pselect: the terminal tests
#   clang     the program and its tests built with clang++, and run
#   windows   in the odd-path clone, the Windows program under Wine, its
#             tests (the installer's scenarios among them), its zip, its
#             installer's tables
#   release   tests/release_check.sh: refusals, the same bytes, reprotest
#   fuzz      the key decoder and the display buffer under libFuzzer
#   newcomer  a fresh Debian 12 root with only the packages the README names
#             runs the README's test command
#   lint      clang-format, shellcheck
# What cases each lane runs, and which may say NOT RUN and why: .ci/cases/LANE.
.PHONY: native sanitize pselect clang windows release fuzz newcomer lint
SEAL = bash .ci/run seal
native:   ; @$(SEAL) $@ lane_native
sanitize: ; @$(SEAL) $@ lane_preset sanitize
pselect:  ; @$(SEAL) $@ lane_pselect
clang:    ; @$(SEAL) $@ lane_preset clang
windows:  ; @$(SEAL) $@ lane_windows
release:  ; @$(SEAL) $@ lane_release
fuzz:     ; @$(SEAL) $@ lane_fuzz
newcomer: ; @$(SEAL) $@ lane_newcomer
lint:     ; @$(SEAL) $@ lane_lint
