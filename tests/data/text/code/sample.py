import os

def main(path):
    # list the folder
    for name in os.listdir(path):
        print(name)
