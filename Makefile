# Shortcuts for the scripts in scripts/.
.PHONY: setup build run test
setup:
	bash scripts/setup.sh
build:
	bash scripts/build.sh
run:
	bash scripts/run.sh
test:
	bash scripts/test.sh
