// vexapage: started in a folder, converts every *.tr2 source file in it.
// Arguments and environment are not read.
#include "batch/batch_driver.h"

int main()
{
    return run_batch();
}
