./run.sh example   # build, run the example host from a fresh directory, show its files
./run.sh test      # build and run every test stage, then a summary of each
