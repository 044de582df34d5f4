./run.sh fuzz                       # build, then list the targets
./run.sh fuzz fuzz_members 1800     # run one for 1800 s (default 600)
